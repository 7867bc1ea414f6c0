/*
 * Prints the saved entry state as hex lines, load_address under the key pc, and always passes.
 */
#include "testkernel/facts.h"
#include "testkernel/report.h"

bool report_entry_registers(const entry_state &state) {
  report_hex("r0", state.r0);
  report_hex("r1", state.r1);
  report_hex("r2", state.r2);
  report_hex("pc", state.load_address);
  report_hex("cpsr", state.cpsr);
  report_hex("sctlr", state.sctlr);
  return true;
}
