#include "testkernel/semihosting.h"

namespace {

enum class semihosting_op : uint32_t {
  write0 = 0x04,
  exit = 0x18,
};

// Reasons of the exit call that QEMU maps to its own exit status.
constexpr uint32_t stopped_application_exit = 0x20026;  // exit status 0
constexpr uint32_t stopped_run_time_error = 0x20023;    // exit status 1

uint32_t semihosting_call(semihosting_op op, uint32_t argument) {
  register uint32_t r0 asm("r0") = static_cast<uint32_t>(op);
  register uint32_t r1 asm("r1") = argument;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void semihosting_write(const char *text) {
  semihosting_call(semihosting_op::write0, reinterpret_cast<uint32_t>(text));
}

void semihosting_exit(bool passed) {
  semihosting_call(semihosting_op::exit,
                   passed ? stopped_application_exit : stopped_run_time_error);
  for (;;) {
  }
}
