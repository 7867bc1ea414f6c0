// printf-like formatting into a caller's buffer of fixed size, never beyond
// it. It differs from C's printf where the loader's messages need it to:
// "%#x" of 0 is "0x0", "%p" is eight hexadecimal digits without "0x", "%ls"
// converts UTF-16 to UTF-8 and never leaves a partial sequence at the cut,
// and an unknown directive ends the output.
#ifndef VARKO_UEFI_BOUNDED_FORMAT_H
#define VARKO_UEFI_BOUNDED_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

// Formats into buffer (size bytes, terminating NUL included; with size 0
// nothing is written and buffer may be null). Returns the length of the
// complete text without its NUL: a result >= size means the text was cut.
// A length beyond 2^32 - 1 is reported as 2^32 - 1.
uint32_t bounded_vformat(char *buffer, uint32_t size, const char *format, va_list args);
// Not marked as printf-like: "%ls" takes UTF-16, not wchar_t.
uint32_t bounded_format(char *buffer, uint32_t size, const char *format, ...);

#endif
