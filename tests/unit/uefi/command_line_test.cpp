#include "uefi/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/boot_options.h"
#include "uefi/tpm_event_log.h"

namespace {

// The defaulted comparison lets a test compare the whole log at once, so a second or a missing
// measurement fails as surely as a wrong address or length.
struct measurement {
  uintptr_t address;
  uint32_t length;
  tpm_event_index event;
  bool operator==(const measurement &) const = default;
};

// What the TPM double was asked to measure, and what it answers.
std::vector<measurement> measured;
efi_status measure_result = efi_success;

}  // namespace

// A double of the loader's TPM step.
efi_status tpm_measure_data(uint32_t address, uint32_t length, tpm_event_index event) {
  // The note goes into the same log as the firmware calls, which is how a test can require the
  // measurement to come before them.
  fake::firmware::current().note("tpm_measure_data");
  measured.push_back({address, length, event});
  return measure_result;
}

namespace {

using utf16 = std::u16string;

// Widens char by char and decodes nothing, so it suits ASCII only: a byte of 0x80 or more would
// become a unit of its own, not part of a character.
utf16 units_of(const std::string &ascii) {
  return {ascii.begin(), ascii.end()};
}

// The size is in units, not bytes, and leaves out the string's own terminator: u"quiet" passes 5,
// so the count has to stop there without meeting a NUL.
command_line_length measure(const utf16 &text) {
  return measure_command_line(text.data(), static_cast<uint32_t>(text.size()));
}

struct length_case {
  const char *what;
  utf16 text;
  uint32_t length;
};

// Lengths are UTF-8 bytes without the terminator. An unpaired surrogate counts as 3, but a high
// surrogate with no unit after it counts as 0. So {0xdbff, 0xd800} is 3 + 0, while {0xd800, 0} is
// 3 because the NUL is still a unit that follows. The reversed pair is 3 + 3 + 1 = 7.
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
    // Reaching the end of the text, a NUL or a line feed is a normal end and must not be reported
    // as a cut.
    EXPECT_FALSE(result.truncated) << c.what;
  }
}

// The length is what stays before the cut, without the white space itself. At most 1023 bytes fit,
// which leaves room for a NUL in 1024. In the text x "a b" followed by a space and a long word,
// the space at offset 4 is quoted and the one at offset 7 is not, so 7 bytes stay. With no usable
// white space nothing stays at all.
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

// A character counts whole or not at all: 1022 bytes and a two-byte unit make 1024 and force a
// cut, while 1021 and the same unit make 1023 and fit. White space just past the limit still
// serves, as with 1023 letters and a space, where all 1023 stay yet the line is reported as
// truncated.
TEST(MeasureCommandLine, CutsAtTheLastUnquotedWhiteSpaceBeforeTheLimit) {
  for (const cut_case &c : cut_cases) {
    command_line_length result = measure(c.text);
    EXPECT_EQ(result.length, c.length) << c.what;
    EXPECT_EQ(result.truncated, c.truncated) << c.what;
  }
}

// The conversion over the fake firmware's loaded image.
class CommandLineFromLoadOptions : public ::testing::Test {
 protected:
  // These are globals that outlive a test, and other tests change them. The log level matters too,
  // since several tests compare the exact console text.
  void SetUp() override {
    console_log_level = console_level_default;
    measured.clear();
    measure_result = efi_success;
  }

  // The line and its buffer size; checks that the buffer is loader data
  // pool of exactly that size.
  std::pair<std::string, uint32_t> convert() {
    // A marker that no case expects, so a conversion that returns a line without storing its size
    // fails the comparison in the caller.
    uint32_t size = 0xdeadbeef;
    char *line = command_line_from_load_options(&fw.loaded_image, &size);
    EXPECT_NE(line, nullptr);
    // EXPECT_NE does not stop the test, and building a std::string from a null pointer is
    // undefined.
    if (line == nullptr) {
      return {"", size};
    }
    auto block = fw.pool_blocks().find(line);
    EXPECT_NE(block, fw.pool_blocks().end());
    if (block != fw.pool_blocks().end()) {
      EXPECT_EQ(block->second.type, efi_loader_data);
      EXPECT_EQ(block->second.size, size);
    }
    // The copy ends at the first NUL, so it can be shorter than size - 1; callers therefore
    // compare text and size separately.
    return {line, size};
  }

  fake::firmware fw;
};

TEST_F(CommandLineFromLoadOptions, NoOptionsGiveTheEmptyLine) {
  EXPECT_EQ(convert(), std::make_pair(std::string(), 1u));
  fw.set_load_options(u"quiet");
  // Set after the options, so that the pointer is valid and the zero size alone has to give the
  // empty line.
  fw.loaded_image.load_options_size = 0;
  EXPECT_EQ(convert(), std::make_pair(std::string(), 1u));
  EXPECT_TRUE(measured.empty()) << "no options and no bytes are not measured";
  // One byte makes 1 / 2 = 0 units and so an empty line in a buffer of 1, yet the measurement goes
  // by bytes and still takes place.
  fw.loaded_image.load_options_size = 1;  // not even one unit
  EXPECT_EQ(convert(), std::make_pair(std::string(), 1u));
  EXPECT_EQ(measured.size(), 1u) << "but a byte is";
  EXPECT_TRUE(fw.console_chunks().empty());
}

// The TPM sees the options as the firmware stored them, not the line made
// from them, and what it answers changes nothing.
TEST(CommandLineMeasurement, RawOptionsAreMeasuredWholeFirst) {
  struct measure_case {
    const char *what;
    utf16 options;
    uint32_t size_bytes;
    efi_status result;
  };
  // The sizes are in bytes: 12 is five units and the NUL, 30 is fourteen units and the NUL, 11
  // ends halfway through the NUL, and 2200 is 1100 units without one. Each must reach the TPM
  // unrounded and uncut.
  const measure_case cases[] = {
      {"with the NUL", u"quiet", 12, efi_success},
      {"past a line feed", u"quiet\nnoinitrd", 30, efi_success},
      {"an odd byte", u"quiet", 11, efi_success},
      {"longer than the line", units_of(std::string(1100, 'a')), 2200, efi_success},
      {"no TPM", u"quiet", 12, efi_unsupported},
      {"a failing TPM", u"quiet", 12, efi_device_error},
  };
  for (const measure_case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case starts with an empty call log, so its first entry belongs to this
    // conversion.
    fake::firmware fw;
    measured.clear();
    measure_result = c.result;
    fw.set_load_options(c.options);
    fw.loaded_image.load_options_size = c.size_bytes;
    uint32_t size = 0;
    char *line = command_line_from_load_options(&fw.loaded_image, &size);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(measured, (std::vector<measurement>{
                            {reinterpret_cast<uintptr_t>(fw.loaded_image.load_options),
                             c.size_bytes, tpm_event_load_options}}));
    EXPECT_EQ(fw.call_names().front(), "tpm_measure_data") << "before anything else";
    // The second run has the same options and a TPM that succeeds; it gives the line and size that
    // the first run must match.
    fw.set_load_options(c.options);
    fw.loaded_image.load_options_size = c.size_bytes;
    measure_result = efi_success;
    uint32_t plain_size = 0;
    EXPECT_EQ(std::string(command_line_from_load_options(&fw.loaded_image, &plain_size)),
              std::string(line));
    EXPECT_EQ(plain_size, size) << "the same line whatever the TPM answered";
  }
}

TEST_F(CommandLineFromLoadOptions, Conversions) {
  struct conversion_case {
    const char *what;
    utf16 options;
    std::string line;
    uint32_t size;
  };
  const conversion_case cases[] = {
      {"ASCII", u"root=/dev/vda quiet", "root=/dev/vda quiet", 20},
      {"quotes kept", u"a=\"b c\" d", "a=\"b c\" d", 10},
      {"line feed ends it", u"quiet\nnoinitrd", "quiet", 6},
      {"NUL ends it", utf16{'a', 0, 'b'}, "a", 2},
      {"two and three bytes", utf16{0x00e9, 0x20ac}, "\xc3\xa9\xe2\x82\xac", 6},
      {"surrogate pair", utf16{'x', 0xd83d, 0xde00}, "x\xf0\x9f\x98\x80", 6},
      {"lone low surrogate", utf16{0xdc00, 'a'}, "\xef\xbf\xbd" "a", 5},
      {"lone high surrogate", utf16{0xd800, 'a'}, "\xef\xbf\xbd" "a", 5},
      // The last character counted: its U+FFFD takes the last 3 bytes, and
      // the line is exactly as long as its buffer says.
      {"lone high surrogate last counted", utf16{'a', 0xd800}, "a\xef\xbf\xbd", 5},
      {"lone high surrogate alone", utf16{0xd800}, "\xef\xbf\xbd", 4},
      {"lone high surrogate before a line feed", utf16{'a', 0xd800, '\n'}, "a\xef\xbf\xbd", 5},
  };
  for (const conversion_case &c : cases) {
    fw.set_load_options(c.options);
    EXPECT_EQ(convert(), std::make_pair(c.line, c.size)) << c.what;
  }
  EXPECT_TRUE(fw.console_chunks().empty());
}

TEST_F(CommandLineFromLoadOptions, AnOddByteIsNoUnit) {
  fw.set_load_options(u"quiet", false);
  // 11 / 2 gives 5 units; the spare byte is dropped, and the buffer is 5 + 1 bytes.
  fw.loaded_image.load_options_size = 11;
  EXPECT_EQ(convert(), std::make_pair(std::string("quiet"), 6u));
}

TEST_F(CommandLineFromLoadOptions, LongOptionsAreCutWithAMessage) {
  fw.set_load_options(units_of(std::string(1100, 'a')));
  EXPECT_EQ(convert(), std::make_pair(std::string(), 1u));
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n");

  fw.clear_console();
  std::string words = repeat("abcd ", 206);
  fw.set_load_options(units_of(words));
  EXPECT_EQ(convert(), std::make_pair(words.substr(0, 1019), 1020u));
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Command line is too long: truncated to 1019 bytes\r\n");

  // A lone high surrogate just before the cut keeps its U+FFFD.
  fw.clear_console();
  fw.set_load_options(units_of(std::string(1020, 'a')) + utf16{0xd800} + units_of(" bcd"));
  EXPECT_EQ(convert(), std::make_pair(std::string(1020, 'a') + "\xef\xbf\xbd", 1024u));
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Command line is too long: truncated to 1023 bytes\r\n");
}

TEST_F(CommandLineFromLoadOptions, PoolExhaustedGivesNullAndLeavesTheSize) {
  fw.set_load_options(u"quiet");
  fw.fail_call("AllocatePool", 1, efi_out_of_resources);
  uint32_t size = 0xdeadbeef;
  EXPECT_EQ(command_line_from_load_options(&fw.loaded_image, &size), nullptr);
  // The caller's size is written only on success, so the marker must survive.
  EXPECT_EQ(size, 0xdeadbeefu);
  EXPECT_TRUE(fw.console_chunks().empty());
}

// Firmware need not terminate the options: neither the count nor the
// conversion may read a unit past LoadOptionsSize.
TEST_F(CommandLineFromLoadOptions, NothingIsReadPastTheOptions) {
  struct guarded_case {
    utf16 options;
    uint32_t size_bytes;
    std::string line;
  };
  // Here the high surrogate in {'a', 0xd800} really is the last unit, as 4 bytes hold no NUL, so
  // looking for its partner would read beyond the options. The open quote must likewise not lead
  // the scan on in search of its end.
  const guarded_case cases[] = {
      {u"quiet", 10, "quiet"},
      {u"a \"b", 8, "a \"b"},
      {u"abc", 5, "ab"},  // the half unit is not read either
      {utf16{'a', 0xd800}, 4, "a"},
      {utf16{0xd83d, 0xde00}, 4, "\xf0\x9f\x98\x80"},
      {units_of(std::string(1100, 'a')), 2200, ""},
  };
  for (const guarded_case &c : cases) {
    fw.set_load_options_before_guard_page(c.options, c.size_bytes);
    EXPECT_EQ(convert().first, c.line);
    uint32_t units = c.size_bytes / 2;
    // The same units are counted again from an ordinary string, so the result must not depend on
    // what lies behind the options.
    EXPECT_EQ(measure_command_line(static_cast<const char16 *>(fw.loaded_image.load_options), units)
                  .length,
              measure(c.options.substr(0, units)).length);
  }
}

TEST(LoadOptionsHook, ChangesNeither) {
  const char16 units[] = u"initrd=a";
  const char16 *options = units;
  // Counts the NUL as well: 9 units, 18 bytes. The hook receives the addresses of both variables
  // and could replace either.
  uint32_t size = sizeof(units);
  load_options_hook(&options, &size);
  EXPECT_EQ(options, units);
  EXPECT_EQ(size, sizeof(units));
}

}  // namespace
