#include "arch/processor_registers.h"
#include "testkernel/facts.h"
#include "testkernel/report.h"

// Read in HYP only: the HYP registers are undefined in any other mode.
bool report_hyp_state(const entry_state &state) {
  if (!arch::in_hyp_mode(state.cpsr)) {
    return true;
  }
  report_hex("hcr", arch::read<arch::hcr>());
  report_hex("hcptr", arch::read<arch::hcptr>());
  report_hex("hstr", arch::read<arch::hstr>());
  report_hex("hdcr", arch::read<arch::hdcr>());
  report_hex("hsctlr", arch::read<arch::hsctlr>());
  report_hex("hvbar", arch::read<arch::hvbar>());
  report_hex("midr", arch::read<arch::midr>());
  report_hex("vpidr", arch::read<arch::vpidr>());
  report_hex("mpidr", arch::read<arch::mpidr>());
  report_hex("vmpidr", arch::read<arch::vmpidr>());
  const uint32_t id_pfr1 = arch::read<arch::id_pfr1>();
  report_hex("id_pfr1", id_pfr1);
  if ((id_pfr1 & ID_PFR1_GIC_MASK) != 0) {
    report_hex("icc_hsre", arch::read<arch::icc_hsre>());
    report_hex("ich_hcr", arch::read<arch::ich_hcr>());
  }
  return true;
}
