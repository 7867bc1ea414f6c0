#include "uefi/processor_registers.h"

#include "arch/processor_registers.h"

uint32_t read_cpsr() {
  return arch::read_cpsr();
}

uint32_t read_sctlr() {
  return arch::read<arch::sctlr>();
}

uint32_t read_hsctlr() {
  return arch::read<arch::hsctlr>();
}

uint32_t read_id_mmfr0() {
  return arch::read<arch::id_mmfr0>();
}
