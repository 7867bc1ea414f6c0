// Levelled messages: the level filter, the prefix, the 255-byte cut.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/boot_options.h"
#include "uefi/log.h"

namespace {

// A message is shown when its level is below console_log_level, a global that other tests share;
// it is therefore set before and restored after each test. The fake firmware is a member, so each
// test starts with an empty console.
class LogPrintf : public ::testing::Test {
protected:
  void SetUp() override { console_log_level = 7; }
  void TearDown() override { console_log_level = 7; }
  fake::firmware fw;
};

TEST_F(LogPrintf, LevelFilter) {
  struct filter_case {
    const char *format;
    int32_t console_level;
    bool shown;
  };
  // The comparison is strict: a debug message has level 7, so it is hidden at 7 and shown at 8.
  // Text without a valid marker passes even at 0, and "8" after the 0x01 byte is not a valid
  // level.
  const filter_case cases[] = {
      {LOG_LEVEL_DEBUG "DEBUG: x\n", 7, false},
      {LOG_LEVEL_INFO "x\n", 7, true},
      {LOG_LEVEL_WARNING "WARNING: x\n", 7, true},
      {LOG_LEVEL_ERROR "ERROR: x\n", 7, true},
      {"\x01" "0x\n", 7, true},
      {LOG_LEVEL_WARNING "WARNING: x\n", 4, false},  // "quiet": 4 is not below 4
      {LOG_LEVEL_ERROR "ERROR: x\n", 4, true},
      {LOG_LEVEL_DEBUG "DEBUG: x\n", 10, true},      // "efi=debug"
      {LOG_LEVEL_DEBUG "DEBUG: x\n", 8, true},
      {"no marker\n", 0, true},                      // never filtered
      {LOG_NO_LEVEL "unlevelled\n", 0, true},
      {"\x01" "8eight\n", 0, true},
  };
  for (const auto &c : cases) {
    fw.clear_console();
    console_log_level = c.console_level;
    // The count continues from case to case, since clearing the console does not start a new
    // firmware.
    uint32_t calls_before = fw.call_count("OutputString");
    int32_t result = log_printf(c.format);
    EXPECT_EQ(!fw.console_text().empty(), c.shown)
        << "'" << c.format + 1 << "' at level " << c.console_level;
    if (!c.shown) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(fw.call_count("OutputString"), calls_before);
    }
  }
}

TEST_F(LogPrintf, SuppressedMessageIsNotEvenFormatted) {
  // A conversion that would read memory: not carried out when filtered.
  EXPECT_EQ(log_printf(LOG_LEVEL_DEBUG "DEBUG: %s\n", reinterpret_cast<const char *>(1)), 0);
  EXPECT_TRUE(fw.console_chunks().empty());
}

TEST_F(LogPrintf, PrefixOnlyForLevelledMessages) {
  struct prefix_case {
    const char *format;
    std::string shown;
  };
  // The marker byte and the next character are separate literals because a hex escape takes in all
  // the hex digits that follow: "0", "8" and "C" would otherwise become part of it.
  const prefix_case cases[] = {
      {LOG_LEVEL_ERROR "ERROR: Failed to parse options\n",
       "EFI stub: ERROR: Failed to parse options\r\n"},
      {LOG_LEVEL_INFO "Booting Varko Kernel...\n", "EFI stub: Booting Varko Kernel...\r\n"},
      {"\x01" "0zero\n", "EFI stub: zero\r\n"},
      {"Available graphics modes are 0-%u\n", "Available graphics modes are 0-3\r\n"},
      {LOG_NO_LEVEL "mode list\n", "mode list\r\n"},
      // Not a marker: shown whole, the 0x01 byte and the "8" as text.
      {"\x01" "8eight\n", "\x01" "8eight\r\n"},
      {"\x01" "Cupper\n", "\x01" "Cupper\r\n"},
      {"\x01", "\x01"},
  };
  for (const auto &c : cases) {
    fw.clear_console();
    // The argument is for the one format with a conversion; the others ignore it.
    log_printf(c.format, 3u);
    EXPECT_EQ(fw.console_text(), c.shown);
  }
}

TEST_F(LogPrintf, ResultIsTheFormattedLengthWithoutMarkerOrPrefix) {
  console_log_level = 10;
  // The 60 counts the text from "DEBUG" on, with the newline as one byte. The 10-byte prefix and
  // the added carriage return are left out.
  EXPECT_EQ(log_printf(LOG_LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
                       0x40000000ul, 0x42000000ul),
            60);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: DEBUG: image addr == 0x40000000, reserve_addr == 0x42000000\r\n");
}

TEST_F(LogPrintf, EmptyLevelledMessageWritesThePrefixAlone) {
  EXPECT_EQ(log_printf(LOG_LEVEL_ERROR), 0);
  EXPECT_EQ(fw.console_text(), "EFI stub: ");
}

TEST_F(LogPrintf, TextBeyond255BytesIsCutAndMarked) {
  std::string fits(255, 'f');
  EXPECT_EQ(log_printf(LOG_LEVEL_ERROR "%s", fits.c_str()), 255);
  EXPECT_EQ(fw.console_text(), "EFI stub: " + fits);

  fw.clear_console();
  // One byte over the limit: 255 are shown, and the result is -1 instead of a length.
  std::string too_long(256, 'g');
  EXPECT_EQ(log_printf(LOG_LEVEL_ERROR "%s", too_long.c_str()), -1);
  EXPECT_EQ(fw.console_text(), "EFI stub: " + std::string(255, 'g') + "[Message truncated]\r\n");
}

TEST_F(LogPrintf, CutNeverShowsHalfACharacter) {
  // 254 bytes, then a two-byte character that would need the NUL's place.
  std::string lead(254, 'a');
  // 254 and 2 bytes make 256, one too many, so the character is dropped whole. With 253 before it
  // the total is 255 and it fits.
  EXPECT_EQ(log_printf(LOG_LEVEL_ERROR "%s%ls", lead.c_str(), u"\u00e9"), -1);
  EXPECT_EQ(fw.console_text(), "EFI stub: " + lead + "[Message truncated]\r\n");

  fw.clear_console();
  std::string shorter(253, 'a');
  EXPECT_EQ(log_printf(LOG_LEVEL_ERROR "%s%ls", shorter.c_str(), u"\u00e9"), 255);
  EXPECT_EQ(fw.console_text(), "EFI stub: " + shorter + "\xc3\xa9");
}

TEST_F(LogPrintf, Utf16ArgumentsReachTheConsoleAsTheirUnits) {
  log_printf(LOG_LEVEL_INFO "file %ls\n", u"\u00e9t\u00e9\U0001f600");
  // The output may arrive in several pieces, so they are joined before comparing. The last
  // character lies outside the 16-bit range and must come out as its surrogate pair.
  std::u16string units;
  for (const auto &chunk : fw.console_chunks()) {
    units += chunk;
  }
  EXPECT_EQ(units, u"EFI stub: file \u00e9t\u00e9\U0001f600\r\n");
}

}  // namespace
