// Whole 4 KiB pages from the firmware.
#ifndef VARKO_UEFI_PAGE_ALLOCATION_H
#define VARKO_UEFI_PAGE_ALLOCATION_H

#include <stdint.h>

// Pages for a byte size: rounded up to whole pages.
inline uint32_t pages_for_size(uint32_t size) {
  return (size + 0xFFF) / 0x1000;
}

// Gives back the pages of size bytes at address; size 0 makes no firmware
// call. The firmware's status is not reported.
void free_pages_for_size(uint32_t size, uint32_t address);

#endif
