// Everything between the kernel's placement and the hand-over, in order.
#ifndef VARKO_UEFI_BOOT_SEQUENCE_H
#define VARKO_UEFI_BOOT_SEQUENCE_H

#include "uefi/efi/loaded_image.h"

// An empty record for the kernel's memory reservations, published under
// memreserve_table_guid; its fields are the kernel's to fill in.
struct memreserve_entry {
  uint32_t word_0;
  uint32_t word_4;
  uint64_t word_8;
};
static_assert(sizeof(memreserve_entry) == 16);

constexpr efi_guid memreserve_table_guid = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// Returns only when the boot failed, with everything it published but the
// display record left in place for the kernel.
efi_status run_boot_sequence(efi_handle image_handle, efi_loaded_image_protocol *image,
                             uint32_t kernel_destination, char *command_line);

// Sets option_novamap when the firmware says SetVirtualAddressMap is not
// among its runtime services (no such table: all are supported).
void apply_runtime_properties();

#endif
