// What the loader needs of the processor beyond plain A32: its identity,
// the vector base and the MMU. Reads only the registers that the identity
// says exist.
#include "arch/processor_registers.h"
#include "arch/translation_tables.h"
#include "testloader/loader.h"

extern "C" [[gnu::visibility("hidden")]] char tl_vectors[];

namespace {

alignas(0x4000) uint32_t flat_map[4096];

constexpr uint32_t section_size = 1 << SECTION_SHIFT;
// Short-descriptor section entries: full access, domain 0.
constexpr uint32_t section_normal_write_back =
    SECTION_TYPE | SECTION_B | SECTION_C | SECTION_AP_FULL | SECTION_TEX0;
constexpr uint32_t section_device = SECTION_TYPE | SECTION_B | SECTION_BIT4 | SECTION_AP_FULL;

// Cores that describe their features in the ID registers (ARMv6 and later).
bool has_feature_registers() {
  return arch::midr_architecture.of(arch::read<arch::midr>()) == MIDR_ARCHITECTURE_CPUID;
}

bool has_armv7_mmu() {
  return arch::id_mmfr0_vmsa.of(arch::read<arch::id_mmfr0>()) >= ID_MMFR0_VMSA_V7;
}

// VBAR comes with the Security Extensions (ARM1176 and ARMv7 cores). QEMU
// hides those on a machine without EL3 but keeps VBAR on every ARMv7 core
// with an MMU, so an ARMv7 memory model counts too.
bool has_vector_base_register() {
  return has_feature_registers() &&
         (arch::id_pfr1_security.of(arch::read<arch::id_pfr1>()) != 0 || has_armv7_mmu());
}

}  // namespace

extern "C" void enable_mmu(uint32_t *table);

bool install_vectors() {
  if (!has_vector_base_register()) {
    return false;
  }
  arch::write<arch::vbar>(reinterpret_cast<uint32_t>(tl_vectors));
  return true;
}

void map_flat_and_enable_mmu(const loader_config &config) {
  if (!has_feature_registers() || !has_armv7_mmu()) {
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
