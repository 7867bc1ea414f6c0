// Doubles for what the loader reads from the machine and from its own
// image: the processor registers, the payload's size word and the
// unpacker's hand-over entry, which here throws instead of never
// returning, so that a test sees what it was handed.
#ifndef VARKO_TESTS_UEFI_MACHINE_DOUBLES_H
#define VARKO_TESTS_UEFI_MACHINE_DOUBLES_H

#include <cstdint>

struct processor_registers {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  uint32_t id_mmfr0;
};

// What read_cpsr and the others return; a Cortex-A15 in SVC with the MMU
// on after reset_machine().
extern processor_registers processor;

// The unpacked kernel's size, as the image's size word says.
void set_unpacked_kernel_size(uint32_t size);

struct handed_over {
  uint32_t kernel_destination;
  void *tree;
  uint32_t tree_size;
};

void reset_machine();

#endif
