// The loader in HYP: the HYP registers as a firmware might leave them, so
// that a start in HYP shows what the image puts right, and the HYP MMU for
// a hand-over from a firmware that runs in HYP with it on.
#include "arch/processor_registers.h"
#include "arch/translation_tables.h"
#include "testkernel/report.h"
#include "testloader/loader.h"

namespace {

// Traps a firmware could leave set: SMC, WFI, WFE, ID group 3, the
// auxiliary control and virtual memory controls.
constexpr uint32_t dirty_hcr = HCR_TSC | HCR_TWI | HCR_TWE | HCR_TID3 | HCR_TAC | HCR_TVM;
// CP10/CP11 and trace access trapped.
constexpr uint32_t dirty_hcptr = HCPTR_TCP10 | HCPTR_TCP11 | HCPTR_TTA;
// CP15 primary registers c15 and c9 trapped.
constexpr uint32_t dirty_hstr = HSTR_T(15) | HSTR_T(9);
constexpr uint32_t dirty_hdcr_traps = HDCR_TPMCR | HDCR_TPM | HDCR_TDE | HDCR_TDA | HDCR_TDRA;
// Alignment checks and Thumb exception entry.
constexpr uint32_t dirty_hsctlr = HSCTLR_TE | HSCTLR_A;
constexpr uint32_t dirty_vpidr = 0x41000000;
constexpr uint32_t dirty_vmpidr = 0x80000f0f;

// Long-descriptor level-1 blocks of 1 GiB for the HYP flat map: attribute
// 0 of HMAIR0 normal write-back, 1 device; access flag; read and write.
constexpr uint64_t block_size = 0x40000000;
constexpr uint64_t block = BLOCK_VALID | BLOCK_AP1 | BLOCK_AF;
constexpr uint64_t block_normal = block | (0 << BLOCK_ATTR_INDEX_SHIFT) | BLOCK_SH_INNER;
constexpr uint64_t block_device = block | (1 << BLOCK_ATTR_INDEX_SHIFT) | (1ull << BLOCK_XN_SHIFT);

alignas(32) uint64_t hyp_flat_map[4];

}  // namespace

extern "C" void enable_hyp_mmu(const uint64_t *table);

bool in_hyp() {
  return arch::in_hyp_mode(arch::read_cpsr());
}

void dirty_hyp_state() {
  arch::write<arch::hcr>(dirty_hcr);
  arch::write<arch::hcptr>(dirty_hcptr);
  arch::write<arch::hstr>(dirty_hstr);
  const uint32_t hdcr = arch::read<arch::hdcr>();
  report_hex("hdcr_found", hdcr);  // its HPMN must survive
  arch::write<arch::hdcr>(hdcr | dirty_hdcr_traps);
  arch::write<arch::vpidr>(dirty_vpidr);
  arch::write<arch::vmpidr>(dirty_vmpidr);
  const uint32_t sctlr = arch::read<arch::sctlr>();
  arch::write<arch::sctlr>((sctlr & ~SCTLR_CP15BEN) | SCTLR_ITD | SCTLR_SED | SCTLR_WXN |
                           SCTLR_UWXN);
  if ((arch::read<arch::id_pfr1>() & ID_PFR1_GIC_MASK) != 0) {
    arch::write<arch::icc_hsre>(arch::read<arch::icc_hsre>() & ~ICC_HSRE_ENABLE);
    arch::write<arch::ich_hcr>(ICH_HCR_EN);
  }
  arch::write<arch::hsctlr>(dirty_hsctlr);
  asm volatile(".inst 0xf57ff06f");  // isb: the loader is built for any core
}

void map_flat_and_enable_hyp_mmu(const loader_config &config) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t base = i * block_size;
    const bool ram = base < config.ram_end && base + block_size > config.ram_start;
    hyp_flat_map[i] = base | (ram ? block_normal : block_device);
  }
  enable_hyp_mmu(hyp_flat_map);
}
