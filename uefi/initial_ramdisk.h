// The initial RAM disk, loaded and published for the kernel.
#ifndef VARKO_UEFI_INITIAL_RAMDISK_H
#define VARKO_UEFI_INITIAL_RAMDISK_H

#include "uefi/efi/load_file2.h"
#include "uefi/efi/loaded_image.h"

// Both the configuration table's GUID and the vendor GUID of the device
// path on which a firmware serves the disk through load-file-2.
constexpr efi_guid varko_efi_initrd_media_guid = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// Where the kernel finds the disk: published under
// varko_efi_initrd_media_guid and never freed.
struct initrd_record {
  uint32_t base;
  uint32_t size;
};
static_assert(sizeof(initrd_record) == 8);
static_assert(offsetof(initrd_record, size) == 4);

// A loaded disk: its first byte, the bytes it holds, and the bytes that
// its pages were allocated for (what they are given back with).
struct initrd_extent {
  uint32_t base;
  uint32_t size;
  uint32_t allocated;
};

// Loads the disk below hard_limit and publishes it; success also when none
// is asked for or available. *record_out (when not null) receives the
// published record.
efi_status load_initial_ramdisk(efi_loaded_image_protocol *image, uint32_t soft_limit,
                                uint32_t hard_limit, initrd_record **record_out);

// The steps of the load-file-2 road, each on its own so that the
// provider's answers can be tried one at a time.

// The provider of the disk's device path and the rest of that path, which
// is what LoadFile is asked for. EFI_NOT_FOUND when there is none.
efi_status locate_initrd_provider(efi_load_file2_protocol **provider,
                                  efi_device_path **remaining_path);

// The size probe, the pages below hard_limit and the load. EFI_NOT_FOUND
// only when no pages could be found; on any failure nothing stays
// allocated.
efi_status load_initrd_from_provider(efi_load_file2_protocol *provider,
                                     efi_device_path *remaining_path, uint32_t hard_limit,
                                     initrd_extent *disk);

#endif
