// The loader's own options, read from the kernel command line. Every
// argument the loader does not know is left alone: it is the kernel's.
#ifndef VARKO_UEFI_BOOT_OPTIONS_H
#define VARKO_UEFI_BOOT_OPTIONS_H

#include <stdint.h>

#include "uefi/efi/types.h"

#pragma GCC visibility push(hidden)
// Written only while the command line is parsed (option_novamap also by the
// boot sequence's runtime-services rule right after).
extern int32_t console_log_level;         // messages below it are shown
extern uint8_t option_nokaslr;            // "nokaslr"; nothing reads it
extern uint8_t option_noinitrd;           // "noinitrd": no initial RAM disk
extern uint8_t option_nochunk;            // "efi=nochunk"; nothing reads it
extern uint8_t option_novamap;            // "efi=novamap": no runtime virtual map
extern uint8_t option_disable_early_pci_dma;  // stop PCI bridge DMA before exit
extern uint8_t spare_option_flag;         // cleared by every "efi" option
#pragma GCC visibility pop

inline constexpr int32_t console_level_default = 7;
inline constexpr int32_t console_level_quiet = 4;
inline constexpr int32_t console_level_debug = 10;

// Applies the options of a NUL-terminated command line, of which at most
// the first 1023 bytes are read; a null line is no error. The line is not
// changed: the arguments are split in a private copy from firmware pool.
// Returns EFI_SUCCESS or the status of the failed allocation.
efi_status parse_boot_options(const char *command_line);

// Applies the options of a writable command line, splitting it in place.
void apply_boot_options(char *line);

// Splits off the argument at position: name, "=", value, with double
// quotes grouping white space and taken out of the name and the value.
// Writes NUL bytes into the string; value is null without "=". Returns the
// start of the next argument (or the terminating NUL).
char *split_next_argument(char *position, char **name, char **value);

// True when an item of the comma-separated list equals option exactly.
bool list_has_option(const char *list, const char *option);

char *skip_whitespace(char *position);

bool spare_option_flag_clear();

#endif
