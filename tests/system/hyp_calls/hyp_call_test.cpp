// The hypervisor stub's call protocol, on its own: entered in HYP, the test
// installs the stub, drops to SVC and makes each call, reporting one line
// per check and a verdict.
#include <stdint.h>

#include "boot/hyp_stub.h"
#include "testkernel/report.h"
#include "testkernel/semihosting.h"
#include "tests/system/hyp_calls/hyp_call_test.h"

extern "C" {
const char report_tag[] = "HC";

// Hidden: reached pc-relative, never through a GOT.
[[gnu::visibility("hidden")]] extern const uint32_t hyp_handler_vectors[];
[[gnu::visibility("hidden")]] extern const uint32_t hc_test_vectors[];
[[gnu::visibility("hidden")]] extern const uint32_t restarted_a32[];
[[gnu::visibility("hidden")]] extern const uint32_t restarted_thumb[];

void install_and_drop_to_svc();
void hvc_with_pattern(uint32_t number, uint32_t argument, uint32_t *registers);
void hyp_restart_probe(uint32_t *found, uint32_t thumb);
void hyp_new_table_probe(uint32_t *found);
[[noreturn]] void hyp_call_test_main(uint32_t entry_cpsr);
}

namespace {

constexpr unsigned register_count = 13;

bool all_passed = true;

void check(const char *name, bool passed) {
  report_text(name, passed ? "ok" : "bad");
  all_passed = all_passed && passed;
}

uint32_t address_of(const uint32_t *table) {
  return reinterpret_cast<uint32_t>(table);
}

// r0 as expected, r1 as passed in, r2-r12 as the pattern left them.
bool call_changes_only_r0(uint32_t number, uint32_t argument, uint32_t expected_r0) {
  uint32_t registers[register_count];
  hvc_with_pattern(number, argument, registers);
  report_hex("r0", registers[0]);
  bool unchanged = registers[1] == argument;
  for (unsigned n = 2; n < register_count; ++n) {
    unchanged = unchanged && registers[n] == HC_REGISTER_PATTERN + n;
  }
  return registers[0] == expected_r0 && unchanged;
}

// Continues in HYP through call 1 and looks around there: the mode, the
// vector base, and the state shown by how far ahead the pc reads.
bool restart_reaches_hyp(uint32_t thumb) {
  uint32_t found[3] = {};
  hyp_restart_probe(found, thumb);
  report_hex("restart_cpsr", found[0]);
  report_hex("restart_pc", found[2]);
  const uint32_t expected_pc =
      thumb != 0 ? address_of(restarted_thumb) + 4 : address_of(restarted_a32) + 8;
  return arch::in_hyp_mode(found[0]) &&
         found[1] == address_of(hyp_handler_vectors) && found[2] == expected_pc;
}

}  // namespace

void hyp_call_test_main(uint32_t entry_cpsr) {
  report_hex("entry_cpsr", entry_cpsr);
  if (!arch::in_hyp_mode(entry_cpsr)) {
    report_text("verdict", "fail");
    semihosting_exit(false);
  }
  install_and_drop_to_svc();
  const uint32_t cpsr = arch::read_cpsr();
  check("dropped_to_svc", arch::psr_mode.of(cpsr) == PSR_MODE_SVC &&
                              (cpsr & (PSR_I | PSR_F | PSR_A)) == (PSR_I | PSR_F | PSR_A));

  // Unsupported numbers answer the error word and change nothing: the
  // restart below still finds the stub's own table in HVBAR.
  const uint32_t vectors = address_of(hyp_handler_vectors);
  check("call_2_is_refused", call_changes_only_r0(2, vectors + 32, HYP_CALL_ERROR));
  check("call_ffffffff_is_refused", call_changes_only_r0(0xffffffff, 0, HYP_CALL_ERROR));
  check("call_error_word_is_refused", call_changes_only_r0(HYP_CALL_ERROR, 1, HYP_CALL_ERROR));
  check("restart_in_a32", restart_reaches_hyp(0));
  check("restart_in_thumb", restart_reaches_hyp(1));

  // Call 0 sets the base again (here: the one already there) and returns 0.
  check("set_base_changes_only_r0", call_changes_only_r0(HYP_CALL_SET_VECTOR_BASE, vectors, 0));
  // A new base takes the next call; the test's table answers with its marker.
  uint32_t found[3] = {};
  hyp_new_table_probe(found);
  report_hex("new_table_hvbar", found[2]);
  check("set_base_returns_0", found[0] == 0);
  check("next_call_through_new_table",
        found[1] == HC_TRAP_MARKER && found[2] == address_of(hc_test_vectors));

  report_text("verdict", all_passed ? "pass" : "fail");
  semihosting_exit(all_passed);
}
