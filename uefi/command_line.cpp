#include "uefi/command_line.h"

#include "uefi/char_class.h"

namespace {

bool is_high_surrogate(uint16_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(uint16_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

}  // namespace

command_line_length measure_command_line(const uint16_t *units, uint32_t unit_count) {
  uint32_t count = 0;
  uint32_t cut = 0;
  bool quoted = false;
  for (uint32_t i = 0; i < unit_count; ++i) {
    uint16_t unit = units[i];
    if (unit == 0 || unit == '\n') {
      break;
    }
    if (unit < 0x80) {
      if (unit == '"') {
        quoted = !quoted;
      } else if (!quoted && is_white_space(unit)) {
        cut = count;
      }
      count += 1;
    } else if (unit < 0x800) {
      count += 2;
    } else if (!is_high_surrogate(unit)) {
      count += 3;
    } else if (i + 1 == unit_count) {
      // Half a character at the very end: the formatter writes nothing for
      // it either.
    } else if (is_low_surrogate(units[i + 1])) {
      count += 4;
      ++i;
    } else {
      count += 3;
    }
    if (count >= command_line_limit) {
      return {cut, true};
    }
  }
  return {count, false};
}
