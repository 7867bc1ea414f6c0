// The loader's options, set from the kernel command line.
#ifndef VARKO_UEFI_BOOT_OPTIONS_H
#define VARKO_UEFI_BOOT_OPTIONS_H

#include <stdint.h>

#include "uefi/efi/types.h"

#pragma GCC visibility push(hidden)
// Messages below this level are shown: 7 by default, 4 with "quiet", 10
// with "efi=debug".
extern int32_t console_log_level;
// No runtime virtual map: "efi=novamap", or a firmware that cannot set one.
extern uint8_t option_novamap;
#pragma GCC visibility pop

// Applies the options of a NUL-terminated command line (null: none).
efi_status parse_boot_options(const char *command_line);

#endif
