// The pre-boot console and the fatal stop of the unpacker.
#ifndef VARKO_BOOT_HALT_H
#define VARKO_BOOT_HALT_H

extern "C" {
// Emits a NUL-terminated text on the pre-boot console (no device behind it
// in this build, so the text is read and dropped).
void console_write(const char *text);
// "\n\n", the message, "\n\n -- System halted", then a loop in place.
[[noreturn]] void halt_with_message(const char *message);
[[noreturn]] void report_division_by_zero();
// Stop for a failed bounds check of a string routine; the name is ignored.
[[noreturn]] void report_buffer_overflow(const char *routine);
}

#endif
