/*
 * Filters a message by the level in its format, then prints prefix, text and any truncation notice
 * as separate console writes. The text is formatted in a fixed stack buffer, so logging allocates
 * no memory here.
 */
#include "uefi/log.h"

#include <stdarg.h>

#include "uefi/boot_options.h"
#include "uefi/bounded_format.h"
#include "uefi/console.h"

namespace {

constexpr char level_marker = 0x01;
constexpr char no_level_mark = 'c';
constexpr int32_t no_level = -1;
constexpr uint32_t message_buffer_size = 256;
constexpr char message_prefix[] = "EFI stub: ";
constexpr char truncation_notice[] = "[Message truncated]\n";

int32_t message_level(const char *format) {
  if (format[0] == level_marker && format[1] >= '0' && format[1] <= '7') {
    return format[1] - '0';
  }
  return no_level;
}

// Unlike message_level, also accepts the "c" mark, so those two bytes are stripped although they
// yield no level.
const char *message_text(const char *format) {
  bool marked = format[0] == level_marker &&
                ((format[1] >= '0' && format[1] <= '7') || format[1] == no_level_mark);
  return marked ? format + 2 : format;
}

}  // namespace

int32_t log_printf(const char *format, ...) {
  int32_t level = message_level(format);
  // A message without a level counts as -1, below every level from 0 to 7.
  if (level >= console_log_level) {
    return 0;
  }
  if (level != no_level) {
    console_print_utf8(message_prefix);
  }
  char message[message_buffer_size];
  va_list args;
  va_start(args, format);
  uint32_t length = bounded_vformat(message, sizeof(message), message_text(format), args);
  va_end(args);
  console_print_utf8(message);
  // The formatter returns the untruncated length: 255 characters still fit beside the terminator,
  // 256 do not.
  if (length > message_buffer_size - 1) {
    console_print_utf8(truncation_notice);
    return -1;
  }
  return static_cast<int32_t>(length);
}
