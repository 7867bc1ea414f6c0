#include "uefi/cache_instructions.h"

#include "arch/processor_registers.h"

uint32_t read_ctr() {
  return arch::read<arch::ctr>();
}

void clean_data_cache_line(uintptr_t address) {
  arch::write<arch::dccmvac>(address);
}

void data_synchronization_barrier() {
  asm volatile("dsb" : : : "memory");
}
