// The formatting engine against its own definition, which departs from C's
// printf on purpose ("%#x" of 0, "%p", "%c" of 0, "%ls" cuts, an unknown
// directive ending the text): expectations are written out, never taken
// from the host's printf, except for plain decimal digits.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/guarded_memory.h"
#include "uefi/bounded_format.h"

namespace {

constexpr uint32_t guard_size = 64;
constexpr char guard_byte = '\x5a';

struct formatted {
  std::string format;
  std::string stored;  // the buffer up to its first NUL
  std::string raw;     // all size bytes of the buffer
  uint32_t result;
};

// Formats into a buffer of size bytes with guard bytes on both sides, and
// fails the test when a guard byte changed.
template <typename... Args>
formatted format_into(uint32_t size, const char *format, Args... args) {
  std::vector<char> memory(size + 2 * guard_size, guard_byte);
  char *buffer = memory.data() + guard_size;
  uint32_t result = bounded_format(buffer, size, format, args...);
  for (uint32_t i = 0; i < guard_size; ++i) {
    EXPECT_EQ(memory[i], guard_byte) << "byte stored before the buffer by '" << format << "'";
    EXPECT_EQ(memory[guard_size + size + i], guard_byte)
        << "byte stored after the buffer by '" << format << "'";
  }
  return {format, std::string(buffer, strnlen(buffer, size)), std::string(buffer, size), result};
}

template <typename... Args>
formatted fmt(const char *format, Args... args) {
  return format_into(256, format, args...);
}

struct text_case {
  formatted actual;
  std::string expected;
};

// Each case must store exactly its expected text, and return its length.
void expect_texts(const std::vector<text_case> &cases) {
  for (const auto &c : cases) {
    EXPECT_EQ(c.actual.stored, c.expected) << "format '" << c.actual.format << "'";
    EXPECT_EQ(c.actual.result, c.expected.size()) << "format '" << c.actual.format << "'";
  }
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s += static_cast<char>(v);
  }
  return s;
}

TEST(BoundedFormat, OrdinaryTextAndPercent) {
  expect_texts({
      {fmt(""), ""},
      {fmt("plain text"), "plain text"},
      {fmt("100%% sure"), "100% sure"},
      {fmt("%%%d%%", 7), "%7%"},
  });
}

TEST(BoundedFormat, SignedDecimalFlagsAndWidths) {
  expect_texts({
      {fmt("%d", -42), "-42"},
      {fmt("%i", 42), "42"},
      {fmt("%5d|", -42), "  -42|"},
      {fmt("%-5d|", -42), "-42  |"},
      {fmt("%05d", -42), "-0042"},
      {fmt("%05d", 42), "00042"},
      {fmt("%-05d|", 42), "42   |"},  // "-" clears "0"
      {fmt("%+d % d", 5, 5), "+5  5"},
      {fmt("%+ d", 5), "+5"},  // "+" wins over " "
      {fmt("%+d", -5), "-5"},
      {fmt("% 05d", 5), " 0005"},
      {fmt("%+5d|", 5), "   +5|"},
      {fmt("%#d", 5), "5"},  // "#" means nothing for d
      {fmt("%1d", 123), "123"},
      {fmt("%d", INT_MIN), "-2147483648"},
      {fmt("%d", INT_MAX), "2147483647"},
      {fmt("%--+-5d|", 3), "+3   |"},  // flags repeat in any order
  });
}

TEST(BoundedFormat, WidthAndPrecisionFromArguments) {
  expect_texts({
      {fmt("%*d|", -4, 1), "1   |"},
      {fmt("%*d|", 4, 1), "   1|"},
      {fmt("%.*d|", -1, 0), "0|"},  // negative precision: absent
      {fmt("%0.*d|", -1, 7), "7|"},
      {fmt("%0*.*d|", 5, -1, 7), "00007|"},  // and "0" survives it
      {fmt("%.*d|", 3, 7), "007|"},
      {fmt("%*.*s|", 6, 2, "abc"), "    ab|"},
  });
}

TEST(BoundedFormat, Precision) {
  expect_texts({
      {fmt("%08.3d|", 5), "     005|"},  // a precision clears "0"
      {fmt("%.0d|", 0), "|"},
      {fmt("%.d|", 0), "|"},  // "." alone is precision 0
      {fmt("%5.0d|", 0), "     |"},
      {fmt("%.0hhu|", 0), "|"},
      {fmt("%.3d", -5), "-005"},
      {fmt("%.10u", 42u), "0000000042"},
      {fmt("%.1d", 123), "123"},
      {fmt("%.3s", "abcdef"), "abc"},
      {fmt("%.0s|", "abc"), "|"},
      {fmt("%.10s|", "abc"), "abc|"},
      {fmt("%.3x", 0xau), "00a"},
  });
}

TEST(BoundedFormat, LengthModifiers) {
  expect_texts({
      {fmt("%.0hhu", 0x120), "32"},
      {fmt("%hhd", 0xff), "-1"},
      {fmt("%hhu", 0xff), "255"},
      {fmt("%hd", 0x18000), "-32768"},
      {fmt("%hu", 0x18000), "32768"},
      {fmt("%hx", 0x12345678u), "5678"},
      {fmt("%hhx", 0x12345678u), "78"},
      {fmt("%ld", -7L), "-7"},
      {fmt("%lx", 0xdeadbeefUL), "deadbeef"},
      {fmt("%lld", -1LL), "-1"},
      {fmt("%llx", 0x123456789abcdef0ULL), "123456789abcdef0"},
      {fmt("%llX", 0xfedcba9876543210ULL), "FEDCBA9876543210"},
      {fmt("%llo", 0xffffffffffffffffULL), "1777777777777777777777"},
  });
}

TEST(BoundedFormat, SixtyFourBitArgumentsKeepTheirPlaceInTheList) {
  // A 64-bit argument after a 32-bit one starts at the next 8-byte boundary.
  expect_texts({
      {fmt("%d %llu %d", 1, 0x100000002ULL, 3), "1 4294967298 3"},
      {fmt("%*llu|", 12, 42ULL), "          42|"},
      {fmt("%llx %x", 0xaULL, 0xbu), "a b"},
  });
}

TEST(BoundedFormat, UnsignedOctalAndHexadecimal) {
  expect_texts({
      {fmt("%x %X %#x %#o %o", 255, 255, 255, 8, 8), "ff FF 0xff 010 10"},
      {fmt("%#x", 0), "0x0"},  // unlike C
      {fmt("%#o", 0), "0"},
      {fmt("%#X", 0xabu), "0XAB"},
      {fmt("%#.0x|", 0), "|"},  // no digits: no prefix either
      {fmt("%#.0o|", 0), "0|"},
      {fmt("%#.3o", 8), "010"},  // precision already gives the zero
      {fmt("%#.4o", 8), "0010"},
      {fmt("%#8x|", 0xffu), "    0xff|"},
      {fmt("%#-8x|", 0xffu), "0xff    |"},
      {fmt("%#08x", 0xffu), "0x0000ff"},  // the prefix counts in the width
      {fmt("%u", 4294967295u), "4294967295"},
      {fmt("%+u % u", 1u, 2u), "1 2"},  // no sign for unsigned
      {fmt("%#u", 9u), "9"},
      {fmt("%x", 0), "0"},
      {fmt("%o", 0), "0"},
  });
}

TEST(BoundedFormat, Pointers) {
  expect_texts({
      {fmt("%p", reinterpret_cast<void *>(0x1234)), "00001234"},
      {fmt("%#p", reinterpret_cast<void *>(0x1234)), "0x00001234"},
      {fmt("%p", static_cast<void *>(nullptr)), "00000000"},
      {fmt("%p", reinterpret_cast<void *>(0xdeadbeef)), "deadbeef"},
      {fmt("%.2p", reinterpret_cast<void *>(0x5)), "05"},
      {fmt("%12p|", reinterpret_cast<void *>(0xab)), "    000000ab|"},
      {fmt("%llp", reinterpret_cast<void *>(0x1)), "00000001"},  // lengths do nothing
      {fmt("%+p", reinterpret_cast<void *>(0x1)), "00000001"},
  });
}

TEST(BoundedFormat, CharactersAndNarrowStrings) {
  expect_texts({
      {fmt("%c", 'A'), "A"},
      {fmt("%c", 0x141), "A"},  // the low 8 bits
      {fmt("%3c|", 'x'), "  x|"},
      {fmt("%-3c|", 'x'), "x  |"},
      {fmt("%03c|", 'x'), "  x|"},  // "0" does not apply
      {fmt("%.0c", 'x'), "x"},      // precision ignored
      {fmt("%hhc%hc", 'a', 'b'), "ab"},
      {fmt("%s", "text"), "text"},
      {fmt("%6s|", "ab"), "    ab|"},
      {fmt("%-6s|", "ab"), "ab    |"},
      {fmt("%06s|", "ab"), "    ab|"},
      {fmt("%+ #s", "ab"), "ab"},
      {fmt("%hs%lls", "a", "b"), "ab"},  // "h", "hh", "ll": still narrow
      {fmt("%s", static_cast<const char *>(nullptr)), "(null)"},
      {fmt("%.5s|", static_cast<const char *>(nullptr)), "|"},
      {fmt("%.6s", static_cast<const char *>(nullptr)), "(null)"},
      {fmt("%8s|", static_cast<const char *>(nullptr)), "  (null)|"},
      {fmt("%ls", static_cast<const char16_t *>(nullptr)), "(null)"},
      {fmt("%.2ls|", static_cast<const char16_t *>(nullptr)), "|"},
  });
}

TEST(BoundedFormat, CharacterZeroIsStoredAndCounted) {
  formatted f = fmt("a%cb", 0);
  EXPECT_EQ(f.result, 3u);
  EXPECT_EQ(f.raw.substr(0, 4), bytes({'a', 0, 'b', 0}));

  formatted ll = fmt("%llc|", 0x4142ULL);  // a 64-bit argument, its low byte
  EXPECT_EQ(ll.stored, "B|");
}

TEST(BoundedFormat, WideCharacters) {
  expect_texts({
      {fmt("%lc|", 0), "|"},
      {fmt("%lc", 0x20ac), bytes({0xe2, 0x82, 0xac})},
      {fmt("%lc", 0x41), "A"},
      {fmt("%lc", 0x120041), "A"},  // the low 16 bits
      {fmt("%lc", 0xd800), bytes({0xef, 0xbf, 0xbd})},
      {fmt("%4lc|", 0xe9), bytes({' ', ' ', 0xc3, 0xa9, '|'})},
      {fmt("%.1lc", 0x20ac), bytes({0xe2, 0x82, 0xac})},  // precision ignored
  });
}

TEST(BoundedFormat, Utf16Strings) {
  const char16_t mixed[] = {0x41, 0xe9, 0x20ac, 0xd83d, 0xde00, 0};
  const char16_t latin[] = {0x41, 0xe9, 0x20ac, 0};
  const char16_t pair[] = {0xd800, 0xdc00, 0};
  const char16_t lone_low[] = {0xdc00, 0x41, 0};
  const char16_t lone_high[] = {0xd800, 0x41, 0};
  const char16_t high_at_end[] = {0x41, 0xd800, 0};
  const char16_t two_highs[] = {0xd800, 0xdbff, 0xdc00, 0};
  expect_texts({
      {fmt("%ls", mixed),
       bytes({0x41, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80})},
      {fmt("%.3ls", latin), bytes({0x41, 0xc3, 0xa9})},
      {fmt("%.4ls", latin), bytes({0x41, 0xc3, 0xa9})},
      {fmt("%.2ls", latin), "A"},  // never half a character
      {fmt("%.6ls", latin), bytes({0x41, 0xc3, 0xa9, 0xe2, 0x82, 0xac})},
      {fmt("%.3ls", pair), ""},
      {fmt("%.4ls", pair), bytes({0xf0, 0x90, 0x80, 0x80})},
      {fmt("%ls", lone_low), bytes({0xef, 0xbf, 0xbd, 0x41})},
      {fmt("%ls", lone_high), bytes({0xef, 0xbf, 0xbd, 0x41})},
      {fmt("%ls", high_at_end), bytes({0x41, 0xef, 0xbf, 0xbd})},
      // A lone high surrogate is U+FFFD however little room is left after
      // it, as the command line counts it; a pair needs all four bytes.
      {fmt("%.4ls", high_at_end), bytes({0x41, 0xef, 0xbf, 0xbd})},
      {fmt("%.3ls", high_at_end), "A"},
      {fmt("%.7ls", high_at_end), bytes({0x41, 0xef, 0xbf, 0xbd})},
      {fmt("%ls", two_highs), bytes({0xef, 0xbf, 0xbd, 0xf4, 0x8f, 0xb0, 0x80})},
      {fmt("%ls", u""), ""},
      {fmt("%.0ls|", u"abc"), "|"},
      {fmt("%6ls|", u"\u00e9"), bytes({' ', ' ', ' ', ' ', 0xc3, 0xa9, '|'})},
      {fmt("%-4ls|", u"ab"), "ab  |"},
      {fmt("%.*ls", 5, u"hello world"), "hello"},
      {fmt("%hls", u"x"), ""},  // "h" then "l": "l" is no conversion
  });
}

// A string without a NUL, cut by the precision: nothing past the units
// the precision lets the engine look at is read, not even the unit after
// a high surrogate whose replacement could not fit any more.
TEST(BoundedFormat, Utf16StringsAreNotReadPastTheirPrecision) {
  const char16_t units[] = {0x61, 0xd800};
  fake::guarded_bytes guarded(std::vector<uint8_t>(
      reinterpret_cast<const uint8_t *>(units), reinterpret_cast<const uint8_t *>(units) + 4));
  const auto *string = reinterpret_cast<const char16_t *>(guarded.data());
  for (int precision : {0, 1, 2, 3}) {
    EXPECT_EQ(fmt("%.*ls", precision, string).stored, precision == 0 ? "" : "a") << precision;
  }
}

TEST(BoundedFormat, SixtyFourBitDecimalAgreesWithPlainDigits) {
  std::vector<uint64_t> values = {1, 9, 10, 9999, 10000, 10001, 65535, 65536, 99999999,
                                  100000000, 4294967295ULL, 4294967296ULL, 281474976710655ULL,
                                  281474976710656ULL, 9999999999999999999ULL,
                                  10000000000000000000ULL, 18446744073709551615ULL};
  for (uint64_t v = 1; v < (1ULL << 63); v = v * 3 + 1) {
    values.push_back(v);
    values.push_back(v * 7 / 5);
  }
  for (int shift = 0; shift < 64; ++shift) {
    values.push_back(1ULL << shift);
    values.push_back((1ULL << shift) - 1);
  }
  for (uint64_t v : values) {
    EXPECT_EQ(fmt("%llu", v).stored, std::to_string(v));
  }
  EXPECT_EQ(fmt("%llu", 18446744073709551615ULL).stored, "18446744073709551615");
  EXPECT_EQ(fmt("%lld", static_cast<long long>(INT64_MIN)).stored, "-9223372036854775808");
  EXPECT_EQ(fmt("%lld", static_cast<long long>(INT64_MAX)).stored, "9223372036854775807");
  EXPECT_EQ(fmt("%llu", 0ULL).stored, "0");
  EXPECT_EQ(fmt("%.25llu", 1ULL).stored, "0000000000000000000000001");
}

TEST(BoundedFormat, AnUnknownDirectiveEndsAllFormatting) {
  expect_texts({
      {fmt("%5%|"), ""},
      {fmt("%f|x", 1.0), ""},
      {fmt("abc%"), "abc"},
      {fmt("ab%-5"), "ab"},
      {fmt("a%eb", 1.0), "a"},
      {fmt("a%nb", nullptr), "a"},
      {fmt("a%jd", 1), "a"},
      {fmt("a%zu", 1u), "a"},
      {fmt("a%hld", 1), "a"},
      {fmt("a%llld", 1LL), "a"},
      {fmt("a%d%qd%d", 1, 2, 3), "a1"},  // nothing after it, not even ordinary text
  });
}

TEST(BoundedFormat, CutTextStillCountsWholly) {
  formatted cut = format_into(4, "abcdef");
  EXPECT_EQ(cut.raw, bytes({'a', 'b', 'c', 0}));
  EXPECT_EQ(cut.result, 6u);

  formatted one = format_into(1, "abc%d", 12);
  EXPECT_EQ(one.raw, bytes({0}));
  EXPECT_EQ(one.result, 5u);

  formatted padded = format_into(4, "%8d|", 5);
  EXPECT_EQ(padded.raw, bytes({' ', ' ', ' ', 0}));
  EXPECT_EQ(padded.result, 9u);

  formatted exact = format_into(4, "abc");
  EXPECT_EQ(exact.stored, "abc");
  EXPECT_EQ(exact.result, 3u);
}

TEST(BoundedFormat, SizeZeroStoresNothingAndMayHaveNoBuffer) {
  EXPECT_EQ(bounded_format(nullptr, 0, "abc%d%ls", 42, u"\u20ac"), 8u);
  formatted f = format_into(0, "%s", "xyz");  // the guards catch any store
  EXPECT_EQ(f.result, 3u);
}

TEST(BoundedFormat, CutNeverEndsInsideAUtf8Sequence) {
  // Size 5: the euro sign would need positions 2 to 4 and the NUL at 5.
  formatted five = format_into(5, "ab%lsX", u"\u20ac");
  EXPECT_EQ(five.raw.substr(0, 3), bytes({'a', 'b', 0}));
  EXPECT_EQ(five.raw[4], 0);
  EXPECT_EQ(five.result, 6u);

  formatted six = format_into(6, "ab%lsX", u"\u20ac");
  EXPECT_EQ(six.raw, bytes({'a', 'b', 0xe2, 0x82, 0xac, 0}));
  EXPECT_EQ(six.result, 6u);

  // A pair that does not fit whole: nothing of it, nothing after it.
  formatted pair = format_into(6, "abc%lsd", u"\U0001f600");
  EXPECT_EQ(pair.stored, "abc");
  EXPECT_EQ(pair.result, 8u);

  // Two-byte characters cut at every size: the stored text is always a
  // whole number of characters.
  for (uint32_t size = 1; size < 12; ++size) {
    formatted f = format_into(size, "%ls", u"\u00e9\u00e9\u00e9\u00e9\u00e9");
    EXPECT_EQ(f.stored.size() % 2, 0u) << "size " << size;
    EXPECT_EQ(f.result, 10u);
  }
}

TEST(BoundedFormat, HugeWidthsAreCountedNotWalked) {
  auto start = std::chrono::steady_clock::now();

  formatted wide = format_into(8, "%2147483647d|", 5);
  EXPECT_EQ(wide.stored, "       ");
  EXPECT_EQ(wide.result, 2147483648u);

  // A width of INT_MIN from an argument: "-" and a magnitude of 2^31.
  formatted minimum = format_into(8, "%*d|", INT_MIN, 5);
  EXPECT_EQ(minimum.stored, "5      ");
  EXPECT_EQ(minimum.result, 2147483649u);

  formatted zeros = format_into(8, "%.2147483647d", 5);
  EXPECT_EQ(zeros.stored, "0000000");
  EXPECT_EQ(zeros.result, 2147483647u);

  formatted spaces = format_into(8, "%*s|", INT_MAX, "x");
  EXPECT_EQ(spaces.result, 2147483648u);

  // Digits read modulo 2^32: 4294967295 is -1, so "-" with width 1.
  formatted wrapped = format_into(16, "%4294967295d|", 7);
  EXPECT_EQ(wrapped.stored, "7|");

  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST(BoundedFormat, NoByteLandsOutsideTheBufferNearTheTopOfTheCount) {
  // Two widths of 2^31 - 1 bring the count to 2^32 - 2, where a test of
  // "position + length < size" would wrap and store a two-byte character
  // below the buffer. The guards around the buffer check that it does not.
  formatted near_top = format_into(16, "%*d%*d%ls", INT_MAX, 1, INT_MAX, 2, u"\u00e9");
  EXPECT_EQ(near_top.stored, std::string(15, ' '));
  // The count stops at 2^32 - 1 rather than wrap back into the buffer.
  EXPECT_EQ(near_top.result, 0xFFFFFFFFu);

  formatted past_top = format_into(16, "%*d%*d%*dab", INT_MAX, 1, INT_MAX, 2, INT_MAX, 3);
  EXPECT_EQ(past_top.result, 0xFFFFFFFFu);
  EXPECT_EQ(past_top.stored, std::string(15, ' '));
}

TEST(BoundedFormat, VaListForm) {
  auto through_va_list = [](char *buffer, uint32_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t result = bounded_vformat(buffer, size, format, args);
    va_end(args);
    return result;
  };
  char buffer[32];
  EXPECT_EQ(through_va_list(buffer, sizeof(buffer), "%s=%llu", "n", 12345678901ULL), 13u);
  EXPECT_STREQ(buffer, "n=12345678901");
}

}  // namespace
