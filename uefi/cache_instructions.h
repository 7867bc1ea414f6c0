// The data-cache instructions that the loader uses before the hand-over:
// the kernel starts with the data cache off and reads RAM, not the cache.
#ifndef VARKO_UEFI_CACHE_INSTRUCTIONS_H
#define VARKO_UEFI_CACHE_INSTRUCTIONS_H

#include <stdint.h>

// Functions of their own, so that the unit tests can model the cache.
uint32_t read_ctr();
// DCCMVAC: writes the line holding address back to the point of coherency.
void clean_data_cache_line(uintptr_t address);
// DSB: the cleans above are complete when it ends.
void data_synchronization_barrier();

#endif
