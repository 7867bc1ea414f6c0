/*
 * Checks the number parsers against tables of texts, from single unsigned and signed numbers
 * through list items and whole integer lists to sizes with a suffix. A row gives the expected
 * value and the offset at which parsing has to stop, so a right value with a wrong stopping point
 * still fails. The offsets are compared with the pointer the parser hands back, measured from the
 * start of the text. Lists go through run_int_list, which places the parser's array between guard
 * elements and copies the outcome out for the tests to compare.
 */
#include "uefi/number_parsing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct unsigned_case {
  const char *text;
  uint32_t base;
  uint64_t value;
  size_t end;  // offset of the first character not taken
};

// With base 0 a "0x" counts as a prefix only if a hex digit follows, so "0xg" is the number 0 and
// stops at offset 1. An explicit base 16 skips the "0x" in any case and stops at 2. A leading 0
// alone means octal, which is why "012" is 10 and "09" ends before the 9. Blanks and signs are not
// skipped, and digits are still taken after the value has overflowed.
constexpr unsigned_case unsigned_cases[] = {
    {"0x1f", 0, 31, 4},
    {"0X1F", 0, 31, 4},
    {"012", 0, 10, 3},
    {"09", 0, 0, 1},
    {"0", 0, 0, 1},
    {"0x", 0, 0, 1},
    {"0xg", 0, 0, 1},
    {"", 0, 0, 0},
    {"x", 0, 0, 0},
    {"123abc", 0, 123, 3},
    {"0x", 16, 0, 2},
    {"0xg", 16, 0, 2},
    {"1f", 16, 31, 2},
    {"FFFFFFFFFFFFFFFF", 16, UINT64_MAX, 16},
    {"1f", 10, 1, 1},
    {" 7", 10, 0, 0},
    {"+7", 10, 0, 0},
    {"-7", 10, 0, 0},
    {"0x10", 10, 0, 1},
    {"18446744073709551615", 10, UINT64_MAX, 20},
    {"18446744073709551616", 10, 0, 20},  // 2^64 wraps
    {"1012", 2, 5, 3},
    {"777", 8, 511, 3},
    {"zf", 36, 0, 0},  // above base 16 still only 0-9 and a-f
    {"fg", 36, 15, 1},
    {"\xb2", 10, 0, 0},  // superscript two is punctuation, not a digit
};

TEST(ParseUnsignedNumber, Cases) {
  for (const unsigned_case &c : unsigned_cases) {
    const char *end = nullptr;
    EXPECT_EQ(parse_unsigned_number(c.text, &end, c.base), c.value)
        << "'" << c.text << "' base " << c.base;
    // The pointer difference is signed, so the expected offset is cast to match instead of
    // comparing signed with unsigned.
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << "'" << c.text << "' base " << c.base;
  }
}

TEST(ParseUnsignedNumber, EndMayBeNull) {
  EXPECT_EQ(parse_unsigned_number("42", nullptr, 0), 42u);
}

struct signed_case {
  const char *text;
  int32_t value;
  size_t end;
};

// The value is the low 32 bits of the parsed number, negated after a minus sign. "4294967295" is
// 0xFFFFFFFF and so -1, and "-4294967297" leaves 1 in the low bits, which also gives -1. One minus
// sign is taken even when no digit follows it, hence offset 1 for "-" and "--5".
constexpr signed_case signed_cases[] = {
    {"-5", -5, 2},
    {"5", 5, 1},
    {"4294967295", -1, 10},
    {"--5", 0, 1},
    {"-", 0, 1},
    {"-0x10", -16, 5},
    {"2147483647", INT32_MAX, 10},
    {"2147483648", INT32_MIN, 10},
    {"-2147483648", INT32_MIN, 11},
    {"-4294967296", 0, 11},
    {"-4294967297", -1, 11},
};

TEST(ParseSignedNumber, Cases) {
  for (const signed_case &c : signed_cases) {
    const char *end = nullptr;
    EXPECT_EQ(parse_signed_number(c.text, &end, 0), c.value) << "'" << c.text << "'";
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << "'" << c.text << "'";
  }
}

struct item_case {
  const char *text;
  int_list_item item;
  int32_t value;
  size_t cursor;
};

// A comma after the number is taken, a dash is not: "7,8" leaves the cursor at 2, "7-9" leaves it
// on the dash at 1. The caller has to step over that dash, or the next item would read as -9.
// Empty text stores nothing, whereas "x" stores 0.
constexpr item_case item_cases[] = {
    {"", int_list_item::none, 12345, 0},  // nothing read, nothing stored
    {"x", int_list_item::none, 0, 0},
    {"-", int_list_item::none, 0, 1},
    {"-x", int_list_item::none, 0, 1},
    {"7", int_list_item::last, 7, 1},
    {"7x", int_list_item::last, 7, 1},
    {"7,8", int_list_item::more, 7, 2},
    {"7-9", int_list_item::range, 7, 1},
    {"-7,", int_list_item::more, -7, 3},
    {"0x10-", int_list_item::range, 16, 4},
    {"-2147483648", int_list_item::last, INT32_MIN, 11},
};

TEST(ParseIntListItem, Cases) {
  for (const item_case &c : item_cases) {
    const char *cursor = c.text;
    // The start value is one that no text in the table spells, so finding it afterwards proves
    // that nothing was stored.
    int32_t value = 12345;
    EXPECT_EQ(parse_int_list_item(&cursor, &value), c.item) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    EXPECT_EQ(cursor - c.text, static_cast<ptrdiff_t>(c.cursor)) << "'" << c.text << "'";
  }
}

// A null text counts as an empty one. A null value pointer only drops the number; the item is
// still read and classified.
TEST(ParseIntListItem, NullTextOrNullValue) {
  const char *cursor = nullptr;
  EXPECT_EQ(parse_int_list_item(&cursor, nullptr), int_list_item::none);
  cursor = "3,";
  EXPECT_EQ(parse_int_list_item(&cursor, nullptr), int_list_item::more);
}

constexpr int32_t untouched = 0x55555555;
constexpr size_t guard = 4;

// Runs parse_int_list over an array of nints elements with guard elements
// on both sides, and checks that the guards are never written.
struct int_list_run {
  std::vector<int32_t> values;  // ints[1] onward, as far as the count says and nints allows
  int32_t count;
  size_t stop;  // offset where parsing stopped
  std::vector<int32_t> array;  // the whole array, ints[0] included
};

int_list_run run_int_list(const char *text, int32_t nints) {
  // The count goes into ints[0] even when nints is 0, so the array needs one element in that case
  // too.
  size_t elements = nints == 0 ? 1 : static_cast<size_t>(nints);
  std::vector<int32_t> memory(guard + elements + guard, untouched);
  int32_t *ints = memory.data() + guard;
  const char *stop = parse_int_list(text, nints, ints);
  for (size_t i = 0; i < guard; ++i) {
    EXPECT_EQ(memory[i], untouched) << "write before the array for '" << text << "'";
    EXPECT_EQ(memory[guard + elements + i], untouched) << "write past the array for '" << text << "'";
  }
  // The last braces select the vector's iterator constructor, since pointers cannot be int32_t
  // elements. The array is thereby copied before memory goes away.
  int_list_run run{{}, ints[0], static_cast<size_t>(stop - text), {ints, ints + elements}};
  // Both limits are needed because the count can exceed what was stored: "1-10" with nints 4
  // counts 9 but stores only 1, 2 and 3.
  for (int32_t i = 1; i < nints && i <= ints[0]; ++i) {
    run.values.push_back(ints[i]);
  }
  return run;
}

struct int_list_case {
  const char *text;
  int32_t nints;
  std::vector<int32_t> values;
  int32_t count;
  size_t stop;
};

// nints includes ints[0], so 4 leaves room for three values. A reversed range such as "5-3" or an
// unfinished one such as "1-x" adds nothing and stops behind its dash. "1-10" without enough room
// stops there as well, before its upper end, while "1-3" just fits and is read to offset 3.
const int_list_case int_list_cases[] = {
    {"1,3-5,8", 10, {1, 3, 4, 5, 8}, 5, 7},
    {"5-3", 10, {}, 0, 2},
    {"3-3", 10, {3}, 1, 3},
    {"1,,2", 10, {1}, 1, 2},
    {",1", 10, {}, 0, 0},
    {"", 10, {}, 0, 0},
    {"-3--1", 10, {-3, -2, -1}, 3, 5},
    {"1-x", 10, {}, 0, 2},
    {"1,2,3,4", 4, {1, 2, 3}, 3, 6},
    {"1-10", 4, {1, 2, 3}, 9, 2},
    {"1-3", 4, {1, 2, 3}, 3, 3},
    {"1,2-3", 4, {1, 2, 3}, 3, 5},
    {"7", 1, {}, 0, 0},
};

TEST(ParseIntList, Cases) {
  for (const int_list_case &c : int_list_cases) {
    int_list_run run = run_int_list(c.text, c.nints);
    EXPECT_EQ(run.values, c.values) << "'" << c.text << "' nints " << c.nints;
    EXPECT_EQ(run.count, c.count) << "'" << c.text << "' nints " << c.nints;
    EXPECT_EQ(run.stop, c.stop) << "'" << c.text << "' nints " << c.nints;
  }
}

TEST(ParseIntList, WithoutRoomOnlyCountsRangesInFull) {
  int_list_run run = run_int_list("1-3,7", 0);
  EXPECT_EQ(run.count, 4);
  EXPECT_EQ(run.stop, 5u);
}

// Ranges wider than a 32-bit index: the stores stay inside the array and
// the count saturates instead of wrapping negative.
TEST(ParseIntList, WideRangesStayInsideTheArray) {
  int_list_run full = run_int_list("-2147483648-2147483647", 10);
  EXPECT_EQ(full.count, INT32_MAX);
  EXPECT_EQ(full.array[1], INT32_MIN);
  // Nine slots follow the count, so the last one holds the ninth value of the range.
  EXPECT_EQ(full.array[9], INT32_MIN + 8);

  EXPECT_EQ(run_int_list("-2147483648-2147483647,5", 0).count, INT32_MAX);
  EXPECT_EQ(run_int_list("0-2147483647,0-2147483647,1", 0).count, INT32_MAX);
  EXPECT_EQ(run_int_list("0-2147483647,1", 0).count, INT32_MAX);
  // 0 to 2147483646 is exactly 2147483647 values, the largest count that fits without saturating.
  EXPECT_EQ(run_int_list("0-2147483646", 0).count, INT32_MAX);
}

struct size_case {
  const char *text;
  uint64_t value;
  size_t end;
};

// Each suffix in the order k, m, g, t, p, e is worth 1024 times the one before, in either case,
// and a single letter is taken. In "0x1e" the e is a hex digit, so the value is 30 and no suffix
// is left. "16E" is 2^4 times 2^60, which wraps to 0.
constexpr size_case size_cases[] = {
    {"4k", 4096, 2},
    {"4K", 4096, 2},
    {"1M", 1048576, 2},
    {"1g", uint64_t{1} << 30, 2},
    {"1T", uint64_t{1} << 40, 2},
    {"1p", uint64_t{1} << 50, 2},
    {"0x10K", 16384, 5},
    {"1e", uint64_t{1} << 60, 2},
    {"0x1e", 30, 4},
    {"16E", 0, 3},
    {"2Kb", 2048, 2},
    {"12", 12, 2},
    {"k", 0, 1},  // no digits, still a suffix
    {"3x", 3, 1},
};

TEST(ParseSizeWithSuffix, Cases) {
  for (const size_case &c : size_cases) {
    const char *end = nullptr;
    EXPECT_EQ(parse_size_with_suffix(c.text, &end), c.value) << "'" << c.text << "'";
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << "'" << c.text << "'";
  }
  EXPECT_EQ(parse_size_with_suffix("2m", nullptr), 2u << 20);
}

}  // namespace
