// Classes of the byte values 0 to 255, each byte read as an ISO 8859-1
// character. The command-line scanner and the number parsers class UTF-8
// text one byte at a time, so every byte 0xa0 counts as white space, also
// inside a multi-byte character.
#ifndef VARKO_UEFI_CHAR_CLASS_H
#define VARKO_UEFI_CHAR_CLASS_H

#include <stdint.h>

inline constexpr uint8_t char_class_upper = 0x01;
inline constexpr uint8_t char_class_lower = 0x02;
inline constexpr uint8_t char_class_digit = 0x04;
inline constexpr uint8_t char_class_control = 0x08;
inline constexpr uint8_t char_class_punctuation = 0x10;
inline constexpr uint8_t char_class_white_space = 0x20;
inline constexpr uint8_t char_class_hex_letter = 0x40;
// The plain space and the no-break space.
inline constexpr uint8_t char_class_space = 0x80;

struct char_class_table_entries {
  uint8_t classes[256];
};
static_assert(sizeof(char_class_table_entries) == 256);

#pragma GCC visibility push(hidden)
extern const char_class_table_entries char_class_table;
#pragma GCC visibility pop

// True when the byte's class has any of the given bits.
inline bool has_char_class(uint32_t byte, uint8_t bits) {
  return (char_class_table.classes[byte & 0xff] & bits) != 0;
}

inline bool is_white_space(uint32_t byte) {
  return has_char_class(byte, char_class_white_space);
}

#endif
