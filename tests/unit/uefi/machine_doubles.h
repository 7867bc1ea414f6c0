// Doubles for what the loader reads from the machine and from its own
// image: the processor registers, the data cache, the payload's size word
// and the unpacker's hand-over entry, which here throws instead of never
// returning, so that a test sees what it was handed.
#ifndef VARKO_TESTS_UEFI_MACHINE_DOUBLES_H
#define VARKO_TESTS_UEFI_MACHINE_DOUBLES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct processor_registers {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  uint32_t id_mmfr0;
  uint32_t ctr;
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

// The data cache as a kernel started with it off would see it: a cleaned
// line reaches memory, with the bytes it holds at the clean, once a
// barrier follows.
struct data_cache_model {
  std::vector<uintptr_t> cleaned_lines;        // in order, barriers aside
  std::map<uintptr_t, uint8_t> pending;        // cleaned, no barrier yet
  std::map<uintptr_t, uint8_t> memory;         // what the kernel reads
  uint32_t barriers = 0;

  // Whether memory holds every byte of [start, start + size) as it is now.
  bool kernel_sees(const void *start, size_t size) const;
};

extern data_cache_model data_cache;

// The processor's registers and caches as after reset; the cache empty.
void reset_machine();

#endif
