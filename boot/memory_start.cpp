// Start of RAM for the kernel's placement on the boot-loader road.
#include <stdint.h>

extern "C" uint32_t resolve_memory_start(uint32_t guess, const void *tree);

extern "C" uint32_t resolve_memory_start(uint32_t guess, const void *) {
  return guess;
}
