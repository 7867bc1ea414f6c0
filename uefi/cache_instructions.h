// The data-cache instructions that the loader uses before the hand-over:
// the kernel starts with the data cache off and reads RAM, not the cache.
#ifndef VARKO_UEFI_CACHE_INSTRUCTIONS_H
#define VARKO_UEFI_CACHE_INSTRUCTIONS_H

#include <stdint.h>

// CTR bits 19:16 (DminLine): log2 of the words in the smallest data or
// unified cache line.
inline constexpr uint32_t ctr_dminline_shift = 16;
inline constexpr uint32_t ctr_dminline_mask = 0xf;

uint32_t read_ctr();
// DCCMVAC: writes the line holding address back to the point of coherency.
void clean_data_cache_line(uintptr_t address);
// DSB: the cleans above are complete when it ends.
void data_synchronization_barrier();

#endif
