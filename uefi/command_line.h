// The kernel command line, made from the image's UEFI load options: UTF-16
// units converted to a NUL-terminated UTF-8 string of at most 1023 bytes.
#ifndef VARKO_UEFI_COMMAND_LINE_H
#define VARKO_UEFI_COMMAND_LINE_H

#include <stdint.h>

#include "uefi/efi/loaded_image.h"
#include "uefi/efi/types.h"

// The UTF-8 length must stay below this; a longer line is cut.
inline constexpr uint32_t command_line_limit = 1024;

// A new NUL-terminated UTF-8 command line in EfiLoaderData pool, owned by
// the caller; *size receives its buffer size (at least 1). Null when the
// pool is exhausted (*size is then not written). Options longer than the
// limit are cut at an argument boundary, with a message. Options that are
// there are first measured into the TPM, whole.
char *command_line_from_load_options(const efi_loaded_image_protocol *image, uint32_t *size);

struct command_line_length {
  uint32_t length;  // bytes of UTF-8 to produce
  bool truncated;   // cut at the last unquoted white space before the limit
};

// Counts the UTF-8 bytes of the command line in unit_count units. It ends
// at a NUL or line feed unit or after the last unit, and never reads a unit
// past unit_count: firmware need not terminate the options. A lone high
// surrogate as the last unit is dropped; other lone surrogates count as
// U+FFFD. Only ASCII white space outside double quotes is a cut point.
command_line_length measure_command_line(const char16 *units, uint32_t unit_count);

// Where a platform could correct the raw load options before the file
// options are read from them; this loader takes them as they are.
void load_options_hook(const char16 **options, uint32_t *size);

#endif
