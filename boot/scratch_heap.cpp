#include "boot/scratch_heap.h"

extern "C" {
uintptr_t heap_start;
uintptr_t heap_end;
uintptr_t heap_next;
int32_t heap_live_count;
}

extern "C" void *scratch_alloc(int32_t size) {
  if (size < 0) {
    return nullptr;
  }
  uintptr_t p = heap_next != 0 ? heap_next : heap_start;
  uintptr_t block = (p + 7) & ~uintptr_t{7};
  // Compared as distances so that a large request cannot wrap past the top
  // of the address space; a block must end strictly before heap_end.
  if (block < p || block >= heap_end || uintptr_t(size) >= heap_end - block) {
    return nullptr;
  }
  heap_next = block + uintptr_t(size);
  ++heap_live_count;
  return reinterpret_cast<void *>(block);
}

extern "C" void scratch_free(void *) {
  if (--heap_live_count == 0) {
    heap_next = heap_start;
  }
}
