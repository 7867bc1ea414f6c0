// The kernel command line, made from the image's UEFI load options: UTF-16
// units converted to a NUL-terminated UTF-8 string of at most 1023 bytes.
#ifndef VARKO_UEFI_COMMAND_LINE_H
#define VARKO_UEFI_COMMAND_LINE_H

#include <stdint.h>

// The UTF-8 length must stay below this; a longer line is cut.
inline constexpr uint32_t command_line_limit = 1024;

struct command_line_length {
  uint32_t length;  // bytes of UTF-8 to produce
  bool truncated;   // cut at the last unquoted white space before the limit
};

// Counts the UTF-8 bytes of the command line in unit_count units. It ends
// at a NUL or line feed unit or after the last unit, and never reads a unit
// past unit_count: firmware need not terminate the options. A lone high
// surrogate as the last unit is dropped; other lone surrogates count as
// U+FFFD. Only ASCII white space outside double quotes is a cut point.
command_line_length measure_command_line(const uint16_t *units, uint32_t unit_count);

#endif
