// The loaded-image protocol: where the firmware put this image and with
// which load options it was started.
#ifndef VARKO_UEFI_EFI_LOADED_IMAGE_H
#define VARKO_UEFI_EFI_LOADED_IMAGE_H

#include "uefi/efi/device_path.h"
#include "uefi/efi/types.h"

struct efi_system_table;

constexpr efi_guid efi_loaded_image_protocol_guid = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct efi_loaded_image_protocol {
  uint32_t revision;
  efi_handle parent_handle;
  efi_system_table *system_table;
  efi_handle device_handle;
  efi_device_path *file_path;
  void *reserved;
  uint32_t load_options_size;  // in bytes
  void *load_options;          // UTF-16 for a kernel command line
  void *image_base;
  uint64_t image_size;
  efi_memory_type image_code_type;
  efi_memory_type image_data_type;
  efi_status (*unload)(efi_handle image_handle);
};
static_assert(sizeof(efi_loaded_image_protocol) == 64);
static_assert(offsetof(efi_loaded_image_protocol, device_handle) == 12);
static_assert(offsetof(efi_loaded_image_protocol, load_options_size) == 24);
static_assert(offsetof(efi_loaded_image_protocol, load_options) == 28);
static_assert(offsetof(efi_loaded_image_protocol, image_size) == 40);

#endif
