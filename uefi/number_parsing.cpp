/*
 * Turns option text into numbers. parse_unsigned_number does the digit work for the other parsers,
 * which add a sign, a size suffix or list syntax around it and use its end position to see what
 * follows. No parser reports an error as such: a caller recognises missing digits by an end
 * position that has not moved past them.
 */
#include "uefi/number_parsing.h"

#include "uefi/char_class.h"

namespace {

constexpr uint8_t digit_classes = char_class_digit | char_class_hex_letter;

// Setting bit 0x20 folds "X" to "x". The second character is read only after a "0", so the test
// stays inside an empty string.
bool has_hex_prefix(const char *text) {
  return text[0] == '0' && (text[1] | 0x20) == 'x';
}

// A "0x" is a prefix only before a hexadecimal digit; otherwise its "0" is
// the first octal digit.
uint32_t base_from_text(const char **text) {
  if (**text != '0') {
    return 10;
  }
  // In "0x1F" the prefix is skipped and 1F is read. In "0xg" it is not, so the result is 0 and the
  // end position is at the "x".
  if (has_hex_prefix(*text) && has_char_class((*text)[2], digit_classes)) {
    *text += 2;
    return 16;
  }
  return 8;
}

// Expects a character that passed digit_classes. Letters are folded to lower case first: "F"
// becomes 0x66, and 0x66 - 0x57 = 15.
uint32_t digit_value(char c) {
  uint32_t decimal = static_cast<uint8_t>(c) - uint32_t{'0'};
  return decimal <= 9 ? decimal : (static_cast<uint8_t>(c) | 0x20u) - 0x57u;
}

int32_t low_32_bits(uint64_t value, bool negate) {
  // Negated as an unsigned number, so that 2^31 turns into INT32_MIN
  // without a signed overflow.
  uint32_t low = static_cast<uint32_t>(value);
  return static_cast<int32_t>(negate ? 0u - low : low);
}

uint32_t size_suffix_shift(char c) {
  switch (c | 0x20) {
    case 'k': return 10;
    case 'm': return 20;
    case 'g': return 30;
    case 't': return 40;
    case 'p': return 50;
    case 'e': return 60;
    default: return 0;
  }
}

}  // namespace

uint64_t parse_unsigned_number(const char *text, const char **end, uint32_t base) {
  if (base == 0) {
    base = base_from_text(&text);
  } else if (base == 16 && has_hex_prefix(text)) {
    text += 2;
  }
  uint64_t value = 0;
  for (; has_char_class(*text, digit_classes); ++text) {
    uint32_t digit = digit_value(*text);
    // The class test admits hexadecimal letters in every base, so this is what ends "12a" at the
    // "a" in base 10 and "089" at the "8" in base 8.
    if (digit >= base) {
      break;
    }
    value = value * base + digit;
  }
  if (end != nullptr) {
    *end = text;
  }
  return value;
}

int32_t parse_signed_number(const char *text, const char **end, uint32_t base) {
  bool negative = *text == '-';
  return low_32_bits(parse_unsigned_number(text + (negative ? 1 : 0), end, base), negative);
}

int_list_item parse_int_list_item(const char **cursor, int32_t *value) {
  if (*cursor == nullptr || **cursor == '\0') {
    return int_list_item::none;
  }
  bool negative = **cursor == '-';
  const char *digits = *cursor + (negative ? 1 : 0);
  // Moves the cursor to the end of the digits. The number is stored even when there were none, in
  // which case it is 0.
  int32_t number = low_32_bits(parse_unsigned_number(digits, cursor, 0), negative);
  if (value != nullptr) {
    *value = number;
  }
  if (*cursor == digits) {
    return int_list_item::none;
  }
  switch (**cursor) {
    case ',':
      ++*cursor;
      return int_list_item::more;
    case '-':
      return int_list_item::range;
    default:
      return int_list_item::last;
  }
}

// Here next is the index for the coming value, so next - 1 values have been counted. For "1-3,7"
// with nints 8, the range stores 1 and 2, the next pass reads 3 as an item and the last reads 7,
// leaving ints[0] at 4.
const char *parse_int_list(const char *text, int32_t nints, int32_t *ints) {
  constexpr int64_t most_values = INT32_MAX;
  const char *cursor = text;
  // 64 bits wide: a range from near INT32_MIN to near INT32_MAX would
  // overflow a 32-bit index and send the stores before the array.
  int64_t next = 1;
  while (nints == 0 || next < nints) {
    // With nints 0, ints[0] serves as scratch space for the value, and the range loop stores
    // nothing because its index starts above 0.
    int32_t *slot = &ints[nints == 0 ? 0 : next];
    int_list_item item = parse_int_list_item(&cursor, slot);
    if (item == int_list_item::none) {
      break;
    }
    if (item == int_list_item::range) {
      int64_t low = *slot;
      ++cursor;
      // The upper bound is read again as an ordinary item by the next pass.
      int64_t high = parse_signed_number(cursor, nullptr, 0);
      for (int64_t value = low, index = next; value < high && index < nints; ++value, ++index) {
        ints[index] = static_cast<int32_t>(value);
      }
      // A falling range such as "5-3" ends the parsing, and its lower bound is not counted
      // although it was stored.
      if (high < low) {
        break;
      }
      next += high - low;
    } else {
      ++next;
    }
    if (next - 1 > most_values) {
      next = most_values + 1;
      break;
    }
    if (item == int_list_item::last) {
      break;
    }
  }
  ints[0] = static_cast<int32_t>(next - 1);
  return cursor;
}

uint64_t parse_size_with_suffix(const char *text, const char **end) {
  const char *after = nullptr;
  uint64_t value = parse_unsigned_number(text, &after, 0);
  // Reads the character after the digits; the terminator gives shift 0. For "2M" the value is 2 <<
  // 20 = 2097152, and the end moves past the "M".
  uint32_t shift = size_suffix_shift(*after);
  if (shift != 0) {
    value <<= shift;
    ++after;
  }
  if (end != nullptr) {
    *end = after;
  }
  return value;
}
