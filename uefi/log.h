// Levelled messages on the firmware console.
//
// A message's level travels in the first two bytes of its format: the
// byte 0x01 and a digit 0 to 7 (or "c" for no level). Write the marker as
// its own literal, LOG_LEVEL_ERROR "ERROR: ...", so that the digit never
// becomes part of the escape that writes 0x01.
#ifndef VARKO_UEFI_LOG_H
#define VARKO_UEFI_LOG_H

#include <stdint.h>

#define LOG_LEVEL_ERROR "\x01" "3"
#define LOG_LEVEL_WARNING "\x01" "4"
#define LOG_LEVEL_INFO "\x01" "6"
#define LOG_LEVEL_DEBUG "\x01" "7"
// Always shown, never prefixed.
#define LOG_NO_LEVEL "\x01" "c"

// Shows the message when its level is below console_log_level, with
// "EFI stub: " in front of a levelled one, formatted by bounded_format into
// 255 bytes; a longer text is cut and followed by "[Message truncated]\n".
// Returns 0 for a suppressed message, -1 for a cut one, else the length of
// the formatted text (marker and prefix not counted).
int32_t log_printf(const char *format, ...);

#endif
