#include "uefi/data_cache.h"

#include "arch/processor_registers.h"
#include "uefi/cache_instructions.h"

namespace {

uint32_t smallest_data_line_bytes() {
  uint32_t words_log2 = arch::ctr_dminline.of(read_ctr());
  return sizeof(uint32_t) << words_log2;
}

}  // namespace

void clean_data_cache_range(const void *start, uint32_t size) {
  if (size == 0) {
    return;
  }
  uint32_t line = smallest_data_line_bytes();
  uintptr_t first = reinterpret_cast<uintptr_t>(start);
  // The last byte, not the end: a range that ends at the top of the
  // address space must not wrap to 0.
  uintptr_t last = first + (size - 1);
  for (uintptr_t address = first & ~(line - 1);; address += line) {
    clean_data_cache_line(address);
    if (last - address < line) {
      break;
    }
  }
  data_synchronization_barrier();
}
