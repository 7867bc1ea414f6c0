// What the loader needs of the processor beyond plain A32: its identity,
// the vector base and the MMU. Reads only the registers that the identity
// says exist.
#include "testloader/loader.h"

extern "C" [[gnu::visibility("hidden")]] char tl_vectors[];

namespace {

alignas(0x4000) uint32_t flat_map[4096];

constexpr uint32_t section_size = 0x100000;
// Short-descriptor section entries: full access, domain 0.
constexpr uint32_t section_normal_write_back = 0x2 | 0x4 | 0x8 | (3 << 10) | (1 << 12);
constexpr uint32_t section_device = 0x2 | 0x4 | 0x10 | (3 << 10);

uint32_t main_id() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(value));
  return value;
}

// Cores that describe their features in the ID registers (ARMv6 and later).
bool has_feature_registers() {
  return ((main_id() >> 16) & 0xf) == 0xf;
}

uint32_t processor_feature_1() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c1, 1" : "=r"(value));
  return value;
}

uint32_t memory_model_feature_0() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
  return value;
}

// VBAR comes with the Security Extensions (ARM1176 and ARMv7 cores). QEMU
// hides those on a machine without EL3 but keeps VBAR on every ARMv7 core
// with an MMU, so an ARMv7 memory model counts too.
bool has_vector_base_register() {
  return has_feature_registers() &&
         (((processor_feature_1() >> 4) & 0xf) != 0 || (memory_model_feature_0() & 0xf) >= 3);
}

}  // namespace

extern "C" void enable_mmu(uint32_t *table);

bool install_vectors() {
  if (!has_vector_base_register()) {
    return false;
  }
  asm volatile("mcr p15, 0, %0, c12, c0, 0" : : "r"(tl_vectors));
  return true;
}

void map_flat_and_enable_mmu(const loader_config &config) {
  if (!has_feature_registers() || (memory_model_feature_0() & 0xf) < 3) {
    loader_fail("the MMU-on hand-over needs an ARMv7 MMU");
  }
  if ((reinterpret_cast<uint32_t>(flat_map) & 0x3fff) != 0) {
    loader_fail("the loader must be loaded on a 16 KiB boundary for its page table");
  }
  for (uint32_t i = 0; i < 4096; ++i) {
    const uint32_t base = i * section_size;
    const bool ram = base >= config.ram_start && base - config.ram_start < config.ram_end - config.ram_start;
    flat_map[i] = base | (ram ? section_normal_write_back : section_device);
  }
  enable_mmu(flat_map);
}
