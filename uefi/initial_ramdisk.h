// The initial RAM disk, loaded and published for the kernel.
#ifndef VARKO_UEFI_INITIAL_RAMDISK_H
#define VARKO_UEFI_INITIAL_RAMDISK_H

#include "uefi/efi/loaded_image.h"

struct initrd_record;

// Loads the disk below hard_limit and publishes it; success also when none
// is asked for or available. *record_out (when not null) receives the
// published record.
efi_status load_initial_ramdisk(efi_loaded_image_protocol *image, uint32_t soft_limit,
                                uint32_t hard_limit, initrd_record **record_out);

#endif
