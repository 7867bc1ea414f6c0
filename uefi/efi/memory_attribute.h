// The memory attribute protocol: page permissions of memory that the
// image owns.
#ifndef VARKO_UEFI_EFI_MEMORY_ATTRIBUTE_H
#define VARKO_UEFI_EFI_MEMORY_ATTRIBUTE_H

#include "uefi/efi/types.h"

constexpr efi_guid efi_memory_attribute_protocol_guid = {
    0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};

// Each bit takes a right away: reading, executing or writing, in this order.
inline constexpr uint64_t efi_memory_rp = 0x2000;
inline constexpr uint64_t efi_memory_xp = 0x4000;
inline constexpr uint64_t efi_memory_ro = 0x20000;

struct efi_memory_attribute_protocol {
  // Gives one value for the whole range, so it fails when the pages in it differ.
  efi_status (*get_memory_attributes)(efi_memory_attribute_protocol *self,
                                      efi_physical_address base_address, uint64_t length,
                                      uint64_t *attributes);
  // Adds the given bits and leaves the others as they are; making a read-only page writable
  // therefore takes clear_memory_attributes. Base and length must be multiples of the 4 KiB page.
  efi_status (*set_memory_attributes)(efi_memory_attribute_protocol *self,
                                      efi_physical_address base_address, uint64_t length,
                                      uint64_t attributes);
  efi_status (*clear_memory_attributes)(efi_memory_attribute_protocol *self,
                                        efi_physical_address base_address, uint64_t length,
                                        uint64_t attributes);
};
static_assert(sizeof(efi_memory_attribute_protocol) == 12);

#endif
