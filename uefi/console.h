// Text output on the firmware console (ConOut of the saved system table).
// Usable only until boot services are left: from the first attempt to
// leave them on, output is dropped.
#ifndef VARKO_UEFI_CONSOLE_H
#define VARKO_UEFI_CONSOLE_H

#include "uefi/efi/types.h"

// Writes a NUL-terminated UTF-8 text, line feeds as CR LF, in chunks of at
// most 127 UTF-16 units. Malformed UTF-8 is shown byte by byte, each byte
// as the unit of the same value.
void console_print_utf8(const char *text);

// One OutputString call; the firmware's status unchanged (EFI_UNSUPPORTED,
// without a call, once an exit from boot services was attempted).
efi_status console_output_utf16(const char16 *text);

#endif
