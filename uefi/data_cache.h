// Cleaning what the loader wrote with the firmware's data cache on, so that
// a kernel started with the cache off reads it from RAM.
#ifndef VARKO_UEFI_DATA_CACHE_H
#define VARKO_UEFI_DATA_CACHE_H

#include <stdint.h>

// Cleans every line that holds a byte of [start, start + size) to the point
// of coherency and waits for the cleans to finish. Nothing for size 0.
void clean_data_cache_range(const void *start, uint32_t size);

#endif
