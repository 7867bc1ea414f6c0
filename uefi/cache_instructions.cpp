/*
 * Wraps single ARMv7 instructions; the memory clobbers keep the compiler from moving memory
 * accesses across them.
 */
#include "uefi/cache_instructions.h"

uint32_t read_ctr() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c0, 1" : "=r"(value));
  return value;
}

void clean_data_cache_line(uintptr_t address) {
  asm volatile("mcr p15, 0, %0, c7, c10, 1" : : "r"(address) : "memory");
}

void data_synchronization_barrier() {
  asm volatile("dsb" : : : "memory");
}
