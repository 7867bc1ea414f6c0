// UTF-8 to UTF-16 on the firmware console: line ends, malformed input, and
// the chunks that OutputString receives.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/console.h"

namespace {

std::u16string all_units(const fake::firmware &fw) {
  std::u16string units;
  for (const auto &chunk : fw.console_chunks()) {
    units += chunk;
  }
  return units;
}

struct decoding_case {
  std::string utf8;
  std::u16string units;
};

TEST(ConsolePrintUtf8, DecodesValidAndMalformedUtf8) {
  const decoding_case cases[] = {
      {"abc", u"abc"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
      {"\xf4\x8f\xbf\xbf", {0xdbff, 0xdfff}},  // U+10FFFF, the last one
      // Malformed: each byte that cannot start a valid character becomes
      // the unit of its own value, and decoding resumes at the next byte.
      {"\xc3\x28", {0x00c3, '('}},
      {"\xc0\x80", {0x00c0, 0x0080}},                  // overlong
      {"\xe0\x80\x80", {0x00e0, 0x0080, 0x0080}},      // overlong
      {"\xf0\x8f\xbf\xbf", {0x00f0, 0x008f, 0x00bf, 0x00bf}},  // overlong
      {"\xed\xa0\x80", {0x00ed, 0x00a0, 0x0080}},      // a surrogate
      {"\xf4\x90\x80\x80", {0x00f4, 0x0090, 0x0080, 0x0080}},  // above U+10FFFF
      {"\x80z", {0x0080, 'z'}},                        // a stray continuation
      {"\xf8\xff", {0x00f8, 0x00ff}},                  // no such lead bytes
      {"\xe2\x82z", {0x00e2, 0x0082, 'z'}},            // cut short
      {"\xc3", {0x00c3}},                              // cut by the NUL
      {"\xf0\x9f\x98", {0x00f0, 0x009f, 0x0098}},
  };
  for (const auto &c : cases) {
    fake::firmware fw;
    console_print_utf8(c.utf8.c_str());
    EXPECT_EQ(all_units(fw), c.units) << "bytes of '" << c.utf8 << "'";
    EXPECT_EQ(fw.console_chunks().size(), 1u);
  }
}

TEST(ConsolePrintUtf8, LineFeedBecomesCarriageReturnAndLineFeed) {
  fake::firmware fw;
  console_print_utf8("a\nb");
  ASSERT_EQ(fw.console_chunks().size(), 1u);
  EXPECT_EQ(fw.console_chunks()[0], (std::u16string{'a', 0x000d, 0x000a, 'b'}));

  fw.clear_console();
  console_print_utf8("\n\r\n");
  EXPECT_EQ(all_units(fw), (std::u16string{0x0d, 0x0a, 0x0d, 0x0d, 0x0a}));
}

TEST(ConsolePrintUtf8, EmptyTextMakesNoFirmwareCall) {
  fake::firmware fw;
  console_print_utf8("");
  EXPECT_EQ(fw.call_count("OutputString"), 0u);
}

TEST(ConsolePrintUtf8, LongTextGoesOutInChunksOf126Units) {
  fake::firmware fw;
  console_print_utf8(std::string(300, 'x').c_str());
  ASSERT_EQ(fw.console_chunks().size(), 3u);
  EXPECT_EQ(fw.console_chunks()[0].size(), 126u);
  EXPECT_EQ(fw.console_chunks()[1].size(), 126u);
  EXPECT_EQ(fw.console_chunks()[2].size(), 48u);
  EXPECT_EQ(all_units(fw), std::u16string(300, u'x'));
}

TEST(ConsolePrintUtf8, PairsAndLineEndsNeverSpanTwoChunks) {
  // 125 units, then a character of two units: both go into the chunk,
  // which then holds 127 units, the most a chunk carries.
  struct boundary_case {
    std::string second;
    std::u16string expected_end;
  };
  const boundary_case cases[] = {
      {"\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
      {"\n", {0x000d, 0x000a}},
  };
  for (const auto &c : cases) {
    fake::firmware fw;
    std::string text = std::string(125, 'a') + c.second + "b";
    console_print_utf8(text.c_str());
    ASSERT_EQ(fw.console_chunks().size(), 2u);
    const std::u16string &first = fw.console_chunks()[0];
    EXPECT_EQ(first.size(), 127u);
    EXPECT_EQ(first.substr(125), c.expected_end);
    EXPECT_EQ(fw.console_chunks()[1], u"b");
  }

  // A pair may start at any count: no chunk ever ends in a high surrogate.
  for (size_t lead = 120; lead < 130; ++lead) {
    fake::firmware fw;
    std::string text = std::string(lead, 'a');
    for (int i = 0; i < 80; ++i) {
      text += "\xf0\x9f\x98\x80";
    }
    console_print_utf8(text.c_str());
    for (const auto &chunk : fw.console_chunks()) {
      EXPECT_LE(chunk.size(), 127u);
      EXPECT_FALSE(chunk.back() >= 0xd800 && chunk.back() <= 0xdbff) << "lead " << lead;
    }
  }
}

TEST(ConsolePrintUtf8, FailingOutputIsIgnored) {
  fake::firmware fw;
  fw.fail_call("OutputString", 1, efi_device_error);
  console_print_utf8(std::string(200, 'y').c_str());
  EXPECT_EQ(fw.call_count("OutputString"), 2u);
  ASSERT_EQ(fw.console_chunks().size(), 1u);
  EXPECT_EQ(fw.console_chunks()[0].size(), 74u);  // the second chunk only
}

TEST(ConsoleOutputUtf16, PassesTheProtocolAndReturnsTheFirmwareStatus) {
  fake::firmware fw;
  EXPECT_EQ(console_output_utf16(u"hi"), efi_success);
  EXPECT_EQ(fw.console_chunks().back(), u"hi");
  fw.fail_call("OutputString", 2, efi_unsupported);
  EXPECT_EQ(console_output_utf16(u"lost"), efi_unsupported);
}

}  // namespace
