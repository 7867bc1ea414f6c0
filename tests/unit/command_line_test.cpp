/*
 * Checks how many UTF-8 bytes measure_command_line reports for UTF-16 load options, and where it
 * cuts a line too long for the limit. Two tables pair each input with its expected result, and a
 * fixture puts inputs directly before a protected page to catch over-reads. The measure helper
 * passes a string's exact unit count, so text counts as NUL-terminated only where a case adds the
 * NUL itself.
 */
#include "uefi/command_line.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using utf16 = std::u16string;

// Widens each char to one unit, so only ASCII text comes out as the intended UTF-16.
utf16 units_of(const std::string &ascii) {
  return {ascii.begin(), ascii.end()};
}

command_line_length measure(const utf16 &text) {
  return measure_command_line(text.data(), static_cast<uint32_t>(text.size()));
}

// length counts UTF-8 bytes, not units: the reversed pair with an x is 3 + 3 + 1 = 7. A high
// surrogate as the very last unit adds nothing, while one followed by another unit that is no low
// surrogate counts as 3.
struct length_case {
  const char *what;
  utf16 text;
  uint32_t length;
};

const length_case length_cases[] = {
    {"no units", {}, 0},
    {"NUL first", {0, 'a'}, 0},
    {"terminated", units_of("quiet") + utf16(1, 0), 5},
    {"not terminated", units_of("quiet"), 5},
    {"NUL inside", {'a', 0, 'b'}, 1},
    {"line feed ends it", units_of("ab\ncd"), 2},
    {"carriage return counts", units_of("ab\rcd"), 5},
    {"two-byte unit", {0x00e9}, 2},
    {"largest two-byte unit", {0x07ff}, 2},
    {"three-byte unit", {0x20ac}, 3},
    {"surrogate pair", {0xd83d, 0xde00}, 4},
    {"high surrogate last", {'a', 0xd800}, 1},
    {"high surrogate before ASCII", {0xd800, 'a'}, 4},
    {"high surrogate before NUL", {0xd800, 0}, 3},
    {"two high surrogates", {0xdbff, 0xd800}, 3},
    {"lone low surrogate", {0xdc00}, 3},
    {"reversed pair", {0xdc00, 0xd800, 'x'}, 7},
};

TEST(MeasureCommandLine, Lengths) {
  for (const length_case &c : length_cases) {
    command_line_length result = measure(c.text);
    EXPECT_EQ(result.length, c.length) << c.what;
    EXPECT_FALSE(result.truncated) << c.what;
  }
}

// A cut length is the offset of the white space itself, which is left out. With no usable white
// space the whole line goes: 1024 bytes of one word give length 0 and truncated set.
struct cut_case {
  const char *what;
  utf16 text;
  uint32_t length;
  bool truncated;
};

std::string repeat(const std::string &text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

// 206 words "abcd " are 1030 bytes; the last space among the first 1024
// bytes is byte 1019 (offset 1019), so the line keeps 1019 bytes.
const cut_case cut_cases[] = {
    {"1023 bytes fit", units_of(std::string(1023, 'a')), 1023, false},
    {"1024 bytes of one word", units_of(std::string(1024, 'a')), 0, true},
    {"one word of 1100", units_of(std::string(1100, 'a')), 0, true},
    {"words of 1030 bytes", units_of(repeat("abcd ", 206)), 1019, true},
    {"space as byte 1024", units_of(std::string(1023, 'a') + " b"), 1023, true},
    {"tab is a cut point", units_of("x\t" + std::string(1100, 'a')), 1, true},
    {"quoted spaces are no cut point",
     units_of("x \"" + repeat("ab ", 400) + "\""), 1, true},
    {"space after the closing quote is",
     units_of("x \"a b\" " + std::string(1100, 'a')), 7, true},
    {"no-break space is no cut point",
     units_of("x ") + utf16(600, 0x00a0), 1, true},
    {"two-byte unit crossing the limit",
     units_of("a " + std::string(1020, 'a')) + utf16{0x00e9}, 1, true},
    {"two-byte unit ending at 1023",
     units_of(std::string(1021, 'a')) + utf16{0x00e9}, 1023, false},
    {"pair crossing the limit",
     units_of("a " + std::string(1019, 'a')) + utf16{0xd83d, 0xde00}, 1, true},
    {"line feed before the limit", units_of(std::string(1000, 'a') + "\n" + std::string(100, 'b')),
     1000, false},
};

// A line feed within the limit ends the line without counting as a cut, so truncated must stay
// false there.
TEST(MeasureCommandLine, CutsAtTheLastUnquotedWhiteSpaceBeforeTheLimit) {
  for (const cut_case &c : cut_cases) {
    command_line_length result = measure(c.text);
    EXPECT_EQ(result.length, c.length) << c.what;
    EXPECT_EQ(result.truncated, c.truncated) << c.what;
  }
}

// Options that end right before an unreadable page: any read past the last
// unit faults the test.
class OptionsAtPageEnd : public ::testing::Test {
 protected:
  // Maps two adjacent pages and makes the second inaccessible.
  void SetUp() override {
    page_size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *memory = mmap(nullptr, 2 * page_size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    pages_ = static_cast<uint8_t *>(memory);
    ASSERT_EQ(mprotect(pages_ + page_size_, page_size_, PROT_NONE), 0);
  }
  void TearDown() override { munmap(pages_, 2 * page_size_); }

  // Ends the text exactly at the page boundary, overwriting what an earlier call placed there. The
  // text must fit in one page.
  const char16_t *place(const utf16 &text) {
    uint8_t *start = pages_ + page_size_ - text.size() * sizeof(char16_t);
    std::memcpy(start, text.data(), text.size() * sizeof(char16_t));
    return reinterpret_cast<const char16_t *>(start);
  }

  size_t page_size_ = 0;
  uint8_t *pages_ = nullptr;
};

TEST_F(OptionsAtPageEnd, NothingIsReadPastTheLastUnit) {
  const utf16 cases[] = {
      units_of("quiet"),
      units_of("a \"b"),
      {'a', 0xd800},
      {0xd83d, 0xde00},
  };
  // The expected length comes from the same routine on an ordinary string, so this compares the
  // two placements; the guard page does the real checking. The lone high surrogate matters most,
  // since looking for its partner would read on.
  for (const utf16 &text : cases) {
    const char16_t *options = place(text);
    EXPECT_EQ(measure_command_line(options, static_cast<uint32_t>(text.size())).length,
              measure(text).length);
  }
}

}  // namespace
