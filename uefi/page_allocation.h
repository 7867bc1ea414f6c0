// Whole 4 KiB pages from the firmware, at 32-bit addresses.
#ifndef VARKO_UEFI_PAGE_ALLOCATION_H
#define VARKO_UEFI_PAGE_ALLOCATION_H

#include <stdint.h>

#include "uefi/efi/types.h"

// The largest byte size that still rounds up to whole pages in 32 bits.
inline constexpr uint32_t largest_page_allocation = 0xFFFFF000;

// Pages for a byte size: rounded up to whole pages.
inline uint32_t pages_for_size(uint32_t size) {
  return (size + 0xFFF) / 0x1000;
}

// EfiLoaderData pages anywhere as long as every byte lies at or below
// highest. The firmware's status comes back unchanged, so that a caller can
// retry below a higher limit on EFI_OUT_OF_RESOURCES. Refused without a
// firmware call: a size of 0 or above largest_page_allocation
// (EFI_INVALID_PARAMETER), and a highest address below the end of the
// first page, where no page can lie (EFI_OUT_OF_RESOURCES).
efi_status allocate_pages_below(uint32_t size, uint32_t *address, uint32_t highest);

// Gives back the pages of size bytes at address; size 0 makes no firmware
// call. The firmware's status is not reported.
void free_pages_for_size(uint32_t size, uint32_t address);

// EfiLoaderData pages at the first free range of the firmware's memory map
// (in the firmware's order, not the lowest) that holds them at an address
// aligned to alignment (at least 4096, a power of two) and at or above
// lowest. Hot-pluggable memory is never used, nor memory from which the
// whole allocation would not be addressable in 32 bits. EFI_NOT_FOUND when
// nothing fits or the firmware refuses every candidate; a size of 0 or
// above largest_page_allocation, or an alignment that is no power of two,
// is EFI_INVALID_PARAMETER.
efi_status allocate_pages_first_fit(uint32_t size, uint32_t alignment, uint32_t *address,
                                    uint32_t lowest);

#endif
