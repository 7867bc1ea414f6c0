// Files named by an option of the load options, read from the boot volume.
#ifndef VARKO_UEFI_FILE_LOADING_H
#define VARKO_UEFI_FILE_LOADING_H

#include "uefi/efi/loaded_image.h"

// Loads every file that the option (UTF-16 with its "=", option_size
// bytes) names into one buffer of pages below the limits; the caller owns
// the buffer. EFI_NOT_READY when the option names no file.
efi_status load_files_from_command_line(efi_loaded_image_protocol *image, const char16 *option,
                                        int32_t option_size, uint32_t soft_limit,
                                        uint32_t hard_limit, uint32_t *address, uint32_t *size);

#endif
