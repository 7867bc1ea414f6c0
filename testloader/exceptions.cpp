// Reports an exception that the loader did not expect, from the image or
// from the loader itself, and ends the test: better than a hang that only a
// timeout ends.
#include "arch/processor_registers.h"
#include "testkernel/report.h"
#include "testkernel/semihosting.h"
#include "testloader/loader_abi.h"

namespace {

const char *exception_name(uint32_t kind) {
  switch (kind) {
    case EXCEPTION_RESET: return "reset";
    case EXCEPTION_UNDEFINED: return "undefined";
    case EXCEPTION_SUPERVISOR_CALL: return "svc";
    case EXCEPTION_PREFETCH_ABORT: return "prefetch_abort";
    case EXCEPTION_DATA_ABORT: return "data_abort";
    case EXCEPTION_UNUSED: return "unused";
    case EXCEPTION_IRQ: return "irq";
    case EXCEPTION_FIQ: return "fiq";
    case EXCEPTION_HANDOFF_RETURNED: return "handoff_returned";
    default: return "unknown";
  }
}

}  // namespace

extern "C" [[noreturn]] void loader_exception(uint32_t kind, uint32_t lr, uint32_t spsr) {
  report_text("exception", exception_name(kind));
  report_hex("exception_lr", lr);
  report_hex("exception_spsr", spsr);
  if (kind == EXCEPTION_DATA_ABORT) {
    report_hex("fault_status", arch::read<arch::dfsr>());
    report_hex("fault_address", arch::read<arch::dfar>());
  }
  semihosting_exit(false);
}
