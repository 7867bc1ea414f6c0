// The simple file system protocol and the file protocol it opens.
#ifndef VARKO_UEFI_EFI_SIMPLE_FILE_SYSTEM_H
#define VARKO_UEFI_EFI_SIMPLE_FILE_SYSTEM_H

#include "uefi/efi/runtime_services.h"
#include "uefi/efi/types.h"

// Reaches files on a firmware volume in steps: open_volume yields the root directory as a file
// protocol, and open on that handle yields further handles by name. Each handle is passed as self
// to its own functions and is given back with close. get_info with the file-info GUID tells a
// file's size, so that a buffer can be allocated before read fills it.
constexpr efi_guid efi_simple_file_system_protocol_guid = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr efi_guid efi_file_info_guid = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

inline constexpr uint64_t efi_file_mode_read = 0x1;

struct efi_file_io_token;

struct efi_file_protocol {
  uint64_t revision;
  // file_name is looked up relative to self, so self is usually the root or another directory.
  efi_status (*open)(efi_file_protocol *self, efi_file_protocol **new_handle,
                     const char16 *file_name, uint64_t open_mode, uint64_t attributes);
  efi_status (*close)(efi_file_protocol *self);
  // Closes the handle too, even when the deletion fails, so close must not follow.
  efi_status (*delete_file)(efi_file_protocol *self);
  // buffer_size is the capacity on entry and the bytes read on return. The end of a file is
  // success with a size of 0, so a read loop has to test the size as well as the status.
  efi_status (*read)(efi_file_protocol *self, uint32_t *buffer_size, void *buffer);
  efi_status (*write)(efi_file_protocol *self, uint32_t *buffer_size, const void *buffer);
  efi_status (*get_position)(efi_file_protocol *self, uint64_t *position);
  efi_status (*set_position)(efi_file_protocol *self, uint64_t position);
  efi_status (*get_info)(efi_file_protocol *self, const efi_guid *information_type,
                         uint32_t *buffer_size, void *buffer);
  efi_status (*set_info)(efi_file_protocol *self, const efi_guid *information_type,
                         uint32_t buffer_size, const void *buffer);
  efi_status (*flush)(efi_file_protocol *self);
  // This and the three members after it exist from the protocol's second revision on; check
  // revision before calling them.
  efi_status (*open_ex)(efi_file_protocol *self, efi_file_protocol **new_handle,
                        const char16 *file_name, uint64_t open_mode, uint64_t attributes,
                        efi_file_io_token *token);
  efi_status (*read_ex)(efi_file_protocol *self, efi_file_io_token *token);
  efi_status (*write_ex)(efi_file_protocol *self, efi_file_io_token *token);
  efi_status (*flush_ex)(efi_file_protocol *self, efi_file_io_token *token);
};
static_assert(sizeof(efi_file_protocol) == 64);
static_assert(offsetof(efi_file_protocol, open) == 8);
static_assert(offsetof(efi_file_protocol, read) == 20);
static_assert(offsetof(efi_file_protocol, get_info) == 36);

// The fixed part of what GetInfo returns for efi_file_info_guid; the
// file's NUL-terminated name follows it directly.
struct efi_file_info {
  uint64_t size;
  uint64_t file_size;
  uint64_t physical_size;
  efi_time create_time;
  efi_time last_access_time;
  efi_time modification_time;
  uint64_t attribute;
};
static_assert(sizeof(efi_file_info) == 80);
static_assert(offsetof(efi_file_info, file_size) == 8);
static_assert(offsetof(efi_file_info, attribute) == 72);

struct efi_simple_file_system_protocol {
  uint64_t revision;
  efi_status (*open_volume)(efi_simple_file_system_protocol *self, efi_file_protocol **root);
};
static_assert(sizeof(efi_simple_file_system_protocol) == 16);
static_assert(offsetof(efi_simple_file_system_protocol, open_volume) == 8);

#endif
