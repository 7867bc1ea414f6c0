#include "boot/halt.h"

extern "C" void console_write(const char *text) {
  // Nothing to write to: walk the text so that a device can be put behind
  // this one loop without changing any caller.
  for (const volatile char *p = text; *p != '\0'; ++p) {
  }
}

extern "C" [[noreturn]] void halt_with_message(const char *message) {
  console_write("\n\n");
  console_write(message);
  console_write("\n\n -- System halted");
  for (;;) {
  }
}

extern "C" [[noreturn]] void report_division_by_zero() {
  halt_with_message("Attempting division by 0!");
}

extern "C" [[noreturn]] void report_buffer_overflow(const char *) {
  halt_with_message("detected buffer overflow");
}
