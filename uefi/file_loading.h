// Files named by an option of the load options, read from the boot volume.
#ifndef VARKO_UEFI_FILE_LOADING_H
#define VARKO_UEFI_FILE_LOADING_H

#include "uefi/efi/device_path.h"
#include "uefi/efi/loaded_image.h"
#include "uefi/efi/simple_file_system.h"

// Loads every file that the option (UTF-16 with its "=", option_size
// bytes) names into one buffer of pages below the limits, one file after
// another; the caller owns the buffer. A name is device-path text of a
// volume and a file on it, or a path on the image's own volume.
// EFI_NOT_READY (address and size 0) when the option names no file or
// only empty ones; EFI_INVALID_PARAMETER without an output. Any other
// failure gives the buffer back and leaves the outputs alone.
efi_status load_files_from_command_line(efi_loaded_image_protocol *image, const char16 *option,
                                        int32_t option_size, uint32_t soft_limit,
                                        uint32_t hard_limit, uint32_t *address, uint32_t *size);

// The steps of the load, on their own for the tests and the fuzzer.

// Room for a name of 255 units and its NUL, which is also where GetInfo
// writes the opened file's information and name.
inline constexpr uint32_t file_name_units = 256;
struct file_info_with_name {
  efi_file_info info;
  char16 file_name[file_name_units];
};
static_assert(sizeof(file_info_with_name) == 592);
static_assert(offsetof(file_info_with_name, file_name) == 80);

// The part of the load options not yet scanned.
struct load_option_cursor {
  const char16 *units;
  uint32_t count;
};

// Finds the option in what the cursor has left (also inside a longer word,
// and only with at least one unit after it), skips the "/" and "\" after
// it and copies the name up to a NUL, space or line feed (which is
// consumed) into name, at most file_name_units - 1 units and a NUL. The
// cursor then lies past what was consumed. False when the option does not
// occur; nothing is then written.
bool next_file_name(load_option_cursor *cursor, const char16 *option, uint32_t option_units,
                    char16 *name);

// total + file_size, when the sum still rounds up to whole pages in 32 bits.
bool add_file_size(uint32_t total, uint64_t file_size, uint32_t *new_total);

// Reads size bytes of the file into buffer. A read that delivers nothing
// before the end (EFI_END_OF_FILE) or more than was asked
// (EFI_BAD_BUFFER_SIZE) fails too.
efi_status read_whole_file(efi_file_protocol *file, uint8_t *buffer, uint32_t size);

#pragma GCC visibility push(hidden)
// The firmware's text-to-device-path converter, looked up when a name is
// first tried and kept for the run once found.
extern efi_device_path_from_text_protocol *path_from_text_protocol;
#pragma GCC visibility pop

#endif
