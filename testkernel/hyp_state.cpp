/*
 * Prints the HYP control and identification registers as hex lines when the saved CPSR shows entry
 * in HYP mode. In any other mode it prints nothing and passes; the values themselves never fail
 * the check.
 */
#include "boot/boot_layout.h"
#include "boot/hyp_registers.h"
#include "testkernel/facts.h"
#include "testkernel/report.h"

// Read in HYP only: the HYP registers are undefined in any other mode.
#define READ_CP15(opc1, crn, crm, opc2)                                        \
  [] {                                                                         \
    uint32_t value;                                                            \
    asm volatile("mrc p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2 : "=r"(value)); \
    return value;                                                              \
  }()

bool report_hyp_state(const entry_state &state) {
  if ((state.cpsr & PSR_MODE_MASK) != PSR_MODE_HYP) {
    return true;
  }
  report_hex("hcr", READ_CP15(4, c1, c1, 0));
  report_hex("hcptr", READ_CP15(4, c1, c1, 2));
  report_hex("hstr", READ_CP15(4, c1, c1, 3));
  report_hex("hdcr", READ_CP15(4, c1, c1, 1));
  report_hex("hsctlr", READ_CP15(4, c1, c0, 0));
  report_hex("hvbar", READ_CP15(4, c12, c0, 0));
  // The real ID registers stand beside their virtual copies, which PL1 reads in their place, so
  // the two can be compared.
  report_hex("midr", READ_CP15(0, c0, c0, 0));
  report_hex("vpidr", READ_CP15(4, c0, c0, 0));
  report_hex("mpidr", READ_CP15(0, c0, c0, 5));
  report_hex("vmpidr", READ_CP15(4, c0, c0, 5));
  const uint32_t id_pfr1 = READ_CP15(0, c0, c1, 1);
  report_hex("id_pfr1", id_pfr1);
  // These two exist only with the GIC's system-register interface; without it the reads would be
  // undefined instructions.
  if ((id_pfr1 & ID_PFR1_GIC_MASK) != 0) {
    report_hex("icc_hsre", READ_CP15(4, c12, c9, 5));
    report_hex("ich_hcr", READ_CP15(4, c12, c11, 0));
  }
  return true;
}
