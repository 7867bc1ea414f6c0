#include "tests/unit/uefi/machine_doubles.h"

#include "arch/processor_registers.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/cache_instructions.h"
#include "uefi/hand_over.h"
#include "uefi/processor_registers.h"

processor_registers processor;
data_cache_model data_cache;

// Little-endian, as the image build writes it.
extern "C" {
uint8_t decompressed_size_word[4] = {};
}

namespace {

// 64-byte lines.
constexpr processor_registers cortex_a15_in_svc = {0x600001d3, 0x00c5187d, 0, 0x10201105,
                                                   0x8444c004};

uint32_t line_bytes() {
  return 4u << arch::ctr_dminline.of(processor.ctr);
}

}  // namespace

void set_unpacked_kernel_size(uint32_t size) {
  for (int i = 0; i < 4; ++i) {
    decompressed_size_word[i] = static_cast<uint8_t>(size >> (8 * i));
  }
}

void reset_machine() {
  processor = cortex_a15_in_svc;
  data_cache = data_cache_model{};
  set_unpacked_kernel_size(0x400000);
}

uint32_t read_cpsr() {
  return processor.cpsr;
}

uint32_t read_sctlr() {
  return processor.sctlr;
}

uint32_t read_hsctlr() {
  return processor.hsctlr;
}

uint32_t read_id_mmfr0() {
  return processor.id_mmfr0;
}

uint32_t read_ctr() {
  return processor.ctr;
}

// A line lies within one page, so reading all of it touches only memory
// that holds the byte the loader named; like the cache, it reads the bytes
// around an allocation too, which an address sanitizer must not count.
[[gnu::no_sanitize_address]] void clean_data_cache_line(uintptr_t address) {
  uintptr_t line = address & ~static_cast<uintptr_t>(line_bytes() - 1);
  data_cache.cleaned_lines.push_back(line);
  for (uintptr_t byte = line; byte < line + line_bytes(); ++byte) {
    data_cache.pending[byte] = *reinterpret_cast<const volatile uint8_t *>(byte);
  }
}

void data_synchronization_barrier() {
  ++data_cache.barriers;
  for (const auto &[address, value] : data_cache.pending) {
    data_cache.memory[address] = value;
  }
  data_cache.pending.clear();
}

bool data_cache_model::kernel_sees(const void *start, size_t size) const {
  auto first = reinterpret_cast<uintptr_t>(start);
  for (uintptr_t byte = first; byte < first + size; ++byte) {
    auto at = memory.find(byte);
    // A byte that was never committed counts as not seen, and so does one written again after its
    // clean.
    if (at == memory.end() || at->second != *reinterpret_cast<const uint8_t *>(byte)) {
      return false;
    }
  }
  return true;
}

extern "C" void uefi_handoff_entry(uint32_t kernel_destination, void *tree, uint32_t tree_size) {
  fake::firmware::current().note("uefi_handoff_entry");
  throw handed_over{kernel_destination, tree, tree_size};
}
