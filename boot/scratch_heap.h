// Bump allocator over the 64 KiB scratch heap, serving the XZ decoder.
#ifndef VARKO_BOOT_SCRATCH_HEAP_H
#define VARKO_BOOT_SCRATCH_HEAP_H

#include <stdint.h>

extern "C" {
// Bounds, set by unpack_payload; heap_next 0 means nothing handed out yet.
extern uintptr_t heap_start;
extern uintptr_t heap_end;
extern uintptr_t heap_next;
extern int32_t heap_live_count;

// An 8-byte-aligned block of size bytes that ends before heap_end, or null.
void *scratch_alloc(int32_t size);
// Releases one block; the heap is rewound once no block is live.
void scratch_free(void *block);
}

#endif
