/*
 * Builds the 256-byte class table during compilation from a short list of ranges. A static
 * assertion proves that the list has neither gaps nor overlaps, and the builder then copies each
 * range's class bits to its bytes, so a lookup at run time is one array index.
 */
#include "uefi/char_class.h"

namespace {

struct char_class_range {
  uint8_t first;
  uint8_t last;
  uint8_t classes;
};

constexpr uint8_t upper_hex = char_class_upper | char_class_hex_letter;
constexpr uint8_t lower_hex = char_class_lower | char_class_hex_letter;
constexpr uint8_t control_white = char_class_control | char_class_white_space;
constexpr uint8_t space = char_class_white_space | char_class_space;

// Every byte value, in ascending ranges that together cover 0 to 255.
constexpr char_class_range char_class_ranges[] = {
    {0x00, 0x08, char_class_control},     {0x09, 0x0d, control_white},
    {0x0e, 0x1f, char_class_control},     {0x20, 0x20, space},
    {0x21, 0x2f, char_class_punctuation}, {0x30, 0x39, char_class_digit},
    {0x3a, 0x40, char_class_punctuation}, {0x41, 0x46, upper_hex},
    {0x47, 0x5a, char_class_upper},       {0x5b, 0x60, char_class_punctuation},
    {0x61, 0x66, lower_hex},              {0x67, 0x7a, char_class_lower},
    {0x7b, 0x7e, char_class_punctuation}, {0x7f, 0x7f, char_class_control},
    {0x80, 0x9f, 0},                      {0xa0, 0xa0, space},
    {0xa1, 0xbf, char_class_punctuation}, {0xc0, 0xd6, char_class_upper},
    {0xd7, 0xd7, char_class_punctuation}, {0xd8, 0xde, char_class_upper},
    {0xdf, 0xf6, char_class_lower},       {0xf7, 0xf7, char_class_punctuation},
    {0xf8, 0xff, char_class_lower},
};

// next is the byte that the following range must start at: after 0x09 to 0x0d it is 0x0e. The
// final 256 proves that the list reaches 0xff.
constexpr bool ranges_cover_every_byte_once() {
  uint32_t next = 0;
  for (const char_class_range &range : char_class_ranges) {
    if (range.first != next || range.last < range.first) {
      return false;
    }
    next = range.last + 1u;
  }
  return next == 256;
}
static_assert(ranges_cover_every_byte_once());

constexpr char_class_table_entries build_char_class_table() {
  char_class_table_entries table{};
  for (const char_class_range &range : char_class_ranges) {
    // The counter is wider than a byte so that it can reach 256 after last = 0xff; a uint8_t would
    // wrap to 0 and loop forever.
    for (uint32_t byte = range.first; byte <= range.last; ++byte) {
      table.classes[byte] = range.classes;
    }
  }
  return table;
}

}  // namespace

constinit const char_class_table_entries char_class_table = build_char_class_table();
