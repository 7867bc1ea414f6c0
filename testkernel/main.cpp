/*
 * Runs the checks in a fixed order on the saved entry state, joins their results into one verdict
 * line and ends the emulation with it.
 */
#include "testkernel/facts.h"
#include "testkernel/report.h"
#include "testkernel/semihosting.h"

extern "C" const char report_tag[] = "TK";

// One line per check; a new check is one more line here.
extern "C" [[noreturn]] void test_kernel_main(const entry_state *state) {
  bool passed = report_entry_registers(*state);
  // The call stands left of passed, so an earlier failure cannot short-circuit it away.
  passed = report_checksum(*state) && passed;
  passed = report_boot_parameters(*state) && passed;
  passed = report_ram_pattern(*state) && passed;
  passed = report_page_directory(*state) && passed;
  passed = report_hyp_state(*state) && passed;
  passed = report_uefi_handover(*state) && passed;
  report_text("verdict", passed ? "pass" : "fail");
  semihosting_exit(passed);
}
