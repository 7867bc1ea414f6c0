#include "tests/unit/uefi/machine_doubles.h"

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/hand_over.h"
#include "uefi/processor_registers.h"

processor_registers processor;

// Little-endian, as the image build writes it.
extern "C" {
uint8_t decompressed_size_word[4] = {};
}

namespace {

constexpr processor_registers cortex_a15_in_svc = {0x600001d3, 0x00c5187d, 0, 0x10201105};

}  // namespace

void set_unpacked_kernel_size(uint32_t size) {
  for (int i = 0; i < 4; ++i) {
    decompressed_size_word[i] = static_cast<uint8_t>(size >> (8 * i));
  }
}

void reset_machine() {
  processor = cortex_a15_in_svc;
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

extern "C" void uefi_handoff_entry(uint32_t kernel_destination, void *tree, uint32_t tree_size) {
  fake::firmware::current().note("uefi_handoff_entry");
  throw handed_over{kernel_destination, tree, tree_size};
}
