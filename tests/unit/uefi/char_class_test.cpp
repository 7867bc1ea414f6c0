/*
 * Checks the character class table from two sides: the first test compares the exact class byte at
 * the range ends, and the other two sweep all 256 byte values through the query helpers against
 * sets written out as plain comparisons. A wrong class bit shows in the first, a wrong member in
 * the middle of a range in the others.
 */
#include "uefi/char_class.h"

#include <gtest/gtest.h>

namespace {

struct class_case {
  uint32_t byte;
  uint8_t classes;
};

// Both ends of every range of the table, so that a shifted boundary shows.
constexpr class_case range_ends[] = {
    {0x00, 0x08}, {0x08, 0x08}, {0x09, 0x28}, {0x0d, 0x28}, {0x0e, 0x08}, {0x1f, 0x08},
    {0x20, 0xa0}, {0x21, 0x10}, {0x2f, 0x10}, {0x30, 0x04}, {0x39, 0x04}, {0x3a, 0x10},
    {0x40, 0x10}, {0x41, 0x41}, {0x46, 0x41}, {0x47, 0x01}, {0x5a, 0x01}, {0x5b, 0x10},
    {0x60, 0x10}, {0x61, 0x42}, {0x66, 0x42}, {0x67, 0x02}, {0x7a, 0x02}, {0x7b, 0x10},
    {0x7e, 0x10}, {0x7f, 0x08}, {0x80, 0x00}, {0x9f, 0x00}, {0xa0, 0xa0}, {0xa1, 0x10},
    {0xbf, 0x10}, {0xc0, 0x01}, {0xd6, 0x01}, {0xd7, 0x10}, {0xd8, 0x01}, {0xde, 0x01},
    {0xdf, 0x02}, {0xf6, 0x02}, {0xf7, 0x10}, {0xf8, 0x02}, {0xff, 0x02},
};

TEST(CharClass, EveryRangeEndHasItsClasses) {
  for (const class_case &c : range_ends) {
    EXPECT_EQ(char_class_table.classes[c.byte], c.classes) << "byte 0x" << std::hex << c.byte;
  }
}

// The command-line splitter and the number parsers depend on these sets
// being exact over all 256 byte values.
TEST(CharClass, WhiteSpaceIsTabToCarriageReturnSpaceAndNoBreakSpace) {
  for (uint32_t byte = 0; byte < 256; ++byte) {
    bool expected = (byte >= 0x09 && byte <= 0x0d) || byte == 0x20 || byte == 0xa0;
    EXPECT_EQ(is_white_space(byte), expected) << "byte 0x" << std::hex << byte;
  }
}

TEST(CharClass, DigitsOfBaseSixteenAreExactlyZeroToNineAndAToF) {
  for (uint32_t byte = 0; byte < 256; ++byte) {
    bool expected = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') ||
                    (byte >= 'a' && byte <= 'f');
    // One shared class is enough for a match: '0' has 0x04 and 'A' has 0x41, with no bit in
    // common, yet both must pass, while 'G' with 0x01 must not.
    EXPECT_EQ(has_char_class(byte, char_class_digit | char_class_hex_letter), expected)
        << "byte 0x" << std::hex << byte;
  }
}

}  // namespace
