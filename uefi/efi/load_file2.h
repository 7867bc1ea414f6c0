// The load-file-2 protocol: a driver that hands out a file by device path.
#ifndef VARKO_UEFI_EFI_LOAD_FILE2_H
#define VARKO_UEFI_EFI_LOAD_FILE2_H

#include "uefi/efi/device_path.h"
#include "uefi/efi/types.h"

constexpr efi_guid efi_load_file2_protocol_guid = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

struct efi_load_file2_protocol {
  efi_status (*load_file)(efi_load_file2_protocol *self, efi_device_path *file_path,
                          uint8_t boot_policy, uint32_t *buffer_size, void *buffer);
};
static_assert(sizeof(efi_load_file2_protocol) == 4);

#endif
