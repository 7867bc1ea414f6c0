// The loader in HYP: the HYP registers as a firmware might leave them, so
// that a start in HYP shows what the image puts right, and the HYP MMU for
// a hand-over from a firmware that runs in HYP with it on.
#include "boot/hyp_registers.h"
#include "testkernel/report.h"
#include "testloader/loader.h"

namespace {

// Traps a firmware could leave set: SMC, WFI, WFE, ID group 3, the
// auxiliary control and virtual memory controls.
constexpr uint32_t dirty_hcr = (1 << 19) | (1 << 13) | (1 << 14) | (1 << 18) | (1 << 21) | (1 << 26);
// CP10/CP11 and trace access trapped.
constexpr uint32_t dirty_hcptr = (1 << 10) | (1 << 11) | (1 << 20);
// CP15 primary registers c15 and c9 trapped.
constexpr uint32_t dirty_hstr = (1 << 15) | (1 << 9);
// Debug and performance-monitor traps: TPMCR, TPM, TDE, TDA, TDRA.
constexpr uint32_t dirty_hdcr_traps = (1 << 5) | (1 << 6) | (1 << 8) | (1 << 9) | (1 << 11);
// Alignment checks and Thumb exception entry.
constexpr uint32_t dirty_hsctlr = HSCTLR_TE | 0x2;
constexpr uint32_t dirty_vpidr = 0x41000000;
constexpr uint32_t dirty_vmpidr = 0x80000f0f;
constexpr uint32_t ich_hcr_en = 1;

// Long-descriptor level-1 blocks of 1 GiB for the HYP flat map: attribute
// 0 of HMAIR0 normal write-back, 1 device; access flag; read and write.
constexpr uint64_t block_size = 0x40000000;
constexpr uint64_t block = 0x1 | (1 << 6) | (1 << 10);
constexpr uint64_t block_normal = block | (0 << 2) | (3 << 8);
constexpr uint64_t block_device = block | (1 << 2) | (1ull << 54);

alignas(32) uint64_t hyp_flat_map[4];

#define READ_CP15(opc1, crn, crm, opc2, value) \
  asm volatile("mrc p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2 : "=r"(value))
#define WRITE_CP15(opc1, crn, crm, opc2, value) \
  asm volatile("mcr p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2 : : "r"(value))

}  // namespace

extern "C" void enable_hyp_mmu(const uint64_t *table);

bool in_hyp() {
  uint32_t cpsr;
  asm volatile("mrs %0, cpsr" : "=r"(cpsr));
  return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP;
}

void dirty_hyp_state() {
  WRITE_CP15(4, c1, c1, 0, dirty_hcr);
  WRITE_CP15(4, c1, c1, 2, dirty_hcptr);
  WRITE_CP15(4, c1, c1, 3, dirty_hstr);
  uint32_t hdcr;
  READ_CP15(4, c1, c1, 1, hdcr);
  report_hex("hdcr_found", hdcr);  // its HPMN must survive
  WRITE_CP15(4, c1, c1, 1, hdcr | dirty_hdcr_traps);
  WRITE_CP15(4, c0, c0, 0, dirty_vpidr);
  WRITE_CP15(4, c0, c0, 5, dirty_vmpidr);
  uint32_t sctlr;
  READ_CP15(0, c1, c0, 0, sctlr);
  sctlr = (sctlr & ~SCTLR_CP15BEN) | SCTLR_ITD | SCTLR_SED | SCTLR_WXN | SCTLR_UWXN;
  WRITE_CP15(0, c1, c0, 0, sctlr);
  uint32_t id_pfr1;
  READ_CP15(0, c0, c1, 1, id_pfr1);
  if ((id_pfr1 & ID_PFR1_GIC_MASK) != 0) {
    uint32_t icc_hsre;
    READ_CP15(4, c12, c9, 5, icc_hsre);
    WRITE_CP15(4, c12, c9, 5, icc_hsre & ~ICC_HSRE_ENABLE);
    WRITE_CP15(4, c12, c11, 0, ich_hcr_en);
  }
  WRITE_CP15(4, c1, c0, 0, dirty_hsctlr);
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
