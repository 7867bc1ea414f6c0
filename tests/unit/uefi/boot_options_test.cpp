/*
 * Feeds whole command lines to the option parser and compares the loader's global option variables
 * with an expected snapshot. Those variables outlive a test, so the fixture puts the start values
 * back before each one, and after() sets a chosen state, parses a writable copy of the line and
 * reads the variables again. The tests with fake firmware cover the outer routine: its pool copy,
 * its length limit and a failed allocation. The last tests call the splitting and matching helpers
 * directly and check only what they return.
 */
#include "uefi/boot_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/video_options.h"

namespace {

// A snapshot of the global option variables. Fields left out of a designated initializer are zero,
// so an expected state that names only some fields also demands that the others are 0. A new
// option has to be added here, to the printer and to both copy functions, or the tests will not
// notice it changing.
struct option_state {
  int32_t level = 0;
  uint8_t nokaslr = 0;
  uint8_t noinitrd = 0;
  uint8_t nochunk = 0;
  uint8_t novamap = 0;
  uint8_t disable_pci_dma = 0;
  uint8_t spare = 0;
  bool operator==(const option_state &) const = default;
};

std::ostream &operator<<(std::ostream &out, const option_state &s) {
  // The unary plus promotes each uint8_t to int; without it the stream would print the flag as a
  // raw character.
  return out << "{level " << s.level << ", nokaslr " << +s.nokaslr << ", noinitrd " << +s.noinitrd
             << ", nochunk " << +s.nochunk << ", novamap " << +s.novamap << ", disable_pci_dma "
             << +s.disable_pci_dma << ", spare " << +s.spare << "}";
}

option_state current_options() {
  return {.level = console_log_level,
          .nokaslr = option_nokaslr,
          .noinitrd = option_noinitrd,
          .nochunk = option_nochunk,
          .novamap = option_novamap,
          .disable_pci_dma = option_disable_early_pci_dma,
          .spare = spare_option_flag};
}

void set_options(const option_state &s) {
  console_log_level = s.level;
  option_nokaslr = s.nokaslr;
  option_noinitrd = s.noinitrd;
  option_nochunk = s.nochunk;
  option_novamap = s.novamap;
  option_disable_early_pci_dma = s.disable_pci_dma;
  spare_option_flag = s.spare;
}

// Taken before any test runs, so every test starts from the real initial
// values.
const option_state initial_options = current_options();

class BootOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    set_options(initial_options);
    // The graphics request is not part of option_state, so set_options does not reset it.
    display_mode_request = {};
  }

  // Parses from a known state, not from what the previous line left behind. The line is copied
  // because apply_boot_options takes a mutable pointer. display_mode_request is left as it was;
  // callers that check it clear it first.
  static option_state after(const std::string &line, const option_state &before = initial_options) {
    set_options(before);
    std::string writable = line;
    apply_boot_options(writable.data());
    return current_options();
  }
};

TEST_F(BootOptions, InitialValues) {
  EXPECT_EQ(initial_options, (option_state{.level = 7, .nokaslr = 1}));
}

struct option_case {
  const char *line;
  option_state expected;
};

// The initial state, changed as each case expects.
constexpr option_state base{.level = 7, .nokaslr = 1};
// These helpers keep nokaslr at 1, its start value, since the cases expect a line to change only
// what it names.
constexpr option_state level(int32_t l) { return {.level = l, .nokaslr = 1}; }
constexpr option_state novamap_at(int32_t l) { return {.level = l, .nokaslr = 1, .novamap = 1}; }
constexpr option_state noinitrd{.level = 7, .nokaslr = 1, .noinitrd = 1};
constexpr option_state nochunk{.level = 7, .nokaslr = 1, .nochunk = 1};
constexpr option_state disable_pci_dma{.level = 7, .nokaslr = 1, .disable_pci_dma = 1};

// Each line is parsed on its own from the initial state. Options act from left to right, so
// "efi=debug quiet" ends at level 4 and "quiet efi=debug" at 10. A value does not matter to a
// plain flag: "quiet=0" still gives 4. Only an argument that is exactly "--" ends the options;
// "--x" and "--=1" are passed over and the "quiet" after them still counts.
const option_case option_cases[] = {
    {"", base},
    {"   \t ", base},
    {"quiet", level(4)},
    {"quiet=0", level(4)},
    {"  quiet  ", level(4)},
    {"root=/dev/vda quiet console=ttyAMA0", level(4)},
    {"Quiet", base},
    {"quiet2", base},
    {"xquiet", base},
    {"nokaslr", base},
    {"noinitrd", noinitrd},
    {"noinitrd=no", noinitrd},
    {"-- quiet", base},
    {"quiet -- noinitrd", level(4)},
    {"--=1 quiet", level(4)},
    {"--x quiet", level(4)},
    {"efi=novamap,debug", novamap_at(10)},
    {"efi=debug,novamap", novamap_at(10)},
    {"efi=NoVaMap", base},
    {"efi=novamapx", base},
    {"efi=xnovamap,novama", base},
    {"efi=,novamap,", novamap_at(7)},
    {"efi", base},
    {"efi=nochunk", nochunk},
    {"efi=nochunk efi=debug", level(10)},
    {"efi=novamap efi=debug", novamap_at(10)},
    {"efi=disable_early_pci_dma", disable_pci_dma},
    {"efi=disable_early_pci_dma,no_disable_early_pci_dma", base},
    {"efi=no_disable_early_pci_dma,disable_early_pci_dma", base},
    {"efi=disable_early_pci_dma efi=nochunk",
     {.level = 7, .nokaslr = 1, .nochunk = 1, .disable_pci_dma = 1}},
    {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", base},
    {"quiet efi=debug", level(10)},
    {"efi=debug quiet", level(4)},
    {"\"quiet\"", level(4)},
    {"efi=\"novamap,debug\"", novamap_at(10)},
    {"\"efi=novamap,debug\"", novamap_at(10)},
    {"\"efi=novamap quiet\"", base},  // one argument, "novamap quiet" is no item
    {"a=\"b quiet\" noinitrd", noinitrd},
    {"quiet\xa0noinitrd", {.level = 4, .nokaslr = 1, .noinitrd = 1}},
    // The second byte of U+00A0 and U+00E0 splits the argument after the first.
    {"\xc2\xa0quiet", level(4)},
    {"\xc3\xa0quiet", level(4)},
    {"quiet\xc2\xa0", base},
    {"quiet\x85", base},  // 0x85 has no class: not white space
    {"quiet\nnoinitrd", {.level = 4, .nokaslr = 1, .noinitrd = 1}},
};

TEST_F(BootOptions, Lines) {
  for (const option_case &c : option_cases) {
    EXPECT_EQ(after(c.line), c.expected) << "'" << c.line << "'";
  }
}

TEST_F(BootOptions, EfiOptionsClearWhatTheyOwn) {
  const option_state all_set{
      .level = 7, .nokaslr = 1, .nochunk = 1, .novamap = 1, .disable_pci_dma = 1, .spare = 1};
  // An empty list clears nochunk and the spare flag and nothing else.
  EXPECT_EQ(after("efi=", all_set),
            (option_state{.level = 7, .nokaslr = 1, .novamap = 1, .disable_pci_dma = 1}));
  // Without a value the argument is ignored.
  EXPECT_EQ(after("efi", all_set), all_set);
  // Nochunk is set again by its own item after the clearing, while spare, which the list does not
  // name, ends at 0. Novamap and disable_pci_dma keep their 1 because no item turns them off.
  EXPECT_EQ(after("efi=nochunk", all_set),
            (option_state{
                .level = 7, .nokaslr = 1, .nochunk = 1, .novamap = 1, .disable_pci_dma = 1}));
}

TEST_F(BootOptions, VideoValueAfterEfifbGoesToTheGraphicsRequest) {
  struct video_case {
    const char *line;
    display_request_kind kind;
  };
  // The "efifb:" prefix is case-sensitive and needs its colon. An unknown mode leaves an earlier
  // request alone: "list" followed by "junk" stays list.
  const video_case cases[] = {
      {"video=efifb:auto", display_request_kind::automatic},
      {"video=efifb:", display_request_kind::none},
      {"video=\"efifb:list\"", display_request_kind::list},
      // Both options are read, in order.
      {"video=efifb:auto video=efifb:list", display_request_kind::list},
      {"video=efifb:list video=efifb:junk", display_request_kind::list},
      {"video=efifb", display_request_kind::none},
      {"video=vesa:auto", display_request_kind::none},
      {"video=EFIFB:auto", display_request_kind::none},
      {"video", display_request_kind::none},
      {"-- video=efifb:auto", display_request_kind::none},
  };
  for (const video_case &c : cases) {
    // Cleared for each case, or a line expected to give none would see the kind requested by the
    // line before it.
    display_mode_request = {};
    // A video argument must not disturb the other options, hence the unchanged base state.
    EXPECT_EQ(after(c.line), base) << "'" << c.line << "'";
    EXPECT_EQ(display_mode_request.kind, c.kind) << "'" << c.line << "'";
  }
  display_mode_request = {};
  // Only the effect on the request matters here, so the returned state is dropped.
  after("video=efifb:800x600-bgr");
  EXPECT_EQ(display_mode_request.mode_or_width, 800u);
  EXPECT_EQ(display_mode_request.height, 600u);
  EXPECT_EQ(display_mode_request.pixel_format, 1);
}

TEST_F(BootOptions, SpareFlagClear) {
  spare_option_flag = 0;
  EXPECT_TRUE(spare_option_flag_clear());
  spare_option_flag = 1;
  EXPECT_FALSE(spare_option_flag_clear());
}

// The whole routine: a private copy from pool, given back, the line
// itself untouched.
class ParseBootOptions : public BootOptions {
 protected:
  // The test framework builds a new fixture for each test, so the call log and the pool start out
  // empty every time.
  fake::firmware fw;
};

TEST_F(ParseBootOptions, NullLineIsNoError) {
  EXPECT_EQ(parse_boot_options(nullptr), efi_success);
  // Null is turned away before any firmware service is called, so not even a pool copy is made.
  EXPECT_TRUE(fw.calls().empty());
  EXPECT_EQ(current_options(), initial_options);
}

TEST_F(ParseBootOptions, SplitsACopyAndGivesItBack) {
  const std::string line = "a=\"b c\" efi=novamap,debug quiet";
  uint32_t copy_size = 0;
  // The hook looks at the copy while it is still allocated, since nothing is left to inspect once
  // the routine returns. If FreePool were never called, copy_size would stay 0 and the size check
  // below would fail.
  fw.on_call("FreePool", 1, [&] {
    ASSERT_EQ(fw.pool_blocks().size(), 1u);
    EXPECT_EQ(fw.pool_blocks().begin()->second.type, efi_loader_data);
    copy_size = fw.pool_blocks().begin()->second.size;
  });
  EXPECT_EQ(parse_boot_options(line.c_str()), efi_success);
  // "debug" raises the level to 10 and the later "quiet" brings it down to 4; novamap stays set.
  EXPECT_EQ(current_options(), (option_state{.level = 4, .nokaslr = 1, .novamap = 1}));
  EXPECT_EQ(line, "a=\"b c\" efi=novamap,debug quiet");
  // The one byte more is the terminating zero.
  EXPECT_EQ(copy_size, line.size() + 1);
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(fw.call_names(), (std::vector<std::string>{"AllocatePool", "FreePool"}));
}

TEST_F(ParseBootOptions, PoolExhaustedReturnsItsStatus) {
  fw.fail_call("AllocatePool", 1, efi_out_of_resources);
  EXPECT_EQ(parse_boot_options("quiet"), efi_out_of_resources);
  // Without a copy nothing is parsed: "quiet" has no effect, there is nothing to free, and the
  // failure is left to the caller to report.
  EXPECT_EQ(current_options(), initial_options);
  EXPECT_EQ(fw.call_count("FreePool"), 0u);
  EXPECT_TRUE(fw.console_chunks().empty());
}

// 1017 filler bytes plus the 6 of " quiet" make 1023, so the option is read whole. One filler byte
// more makes 1024, the final "t" is cut off, and "quie" matches no option.
TEST_F(ParseBootOptions, ReadsNoMoreThan1023Bytes) {
  EXPECT_EQ(parse_boot_options((std::string(1017, 'x') + " quiet").c_str()), efi_success);
  EXPECT_EQ(console_log_level, 4);
  // Without this reset, the 4 from the first line would still be there when the second one is
  // checked.
  console_log_level = console_level_default;
  EXPECT_EQ(parse_boot_options((std::string(1018, 'x') + " quiet").c_str()), efi_success);
  EXPECT_EQ(console_log_level, console_level_default);
}

// In value, nullopt stands for a null pointer (no "=" split the argument) and "" for a value that
// is present but empty, as in "a= b".
struct split_case {
  const char *argument;
  const char *name;
  std::optional<std::string> value;
  const char *rest;
};

// An "=" at the very start belongs to the name, so "=x" has no value and "==x" splits into "=" and
// "x". Quotes are removed when they open the argument or the value; elsewhere they stay in the
// text but still keep white space from splitting it, as in a"b c"d. A missing closing quote lets
// the argument run to the end of the line.
const split_case split_cases[] = {
    {"quiet", "quiet", std::nullopt, ""},
    {"quiet  \t next", "quiet", std::nullopt, "next"},
    {"a=b", "a", "b", ""},
    {"a=b=c d", "a", "b=c", "d"},
    {"a= b", "a", "", "b"},
    {"a=\"\"", "a", "", ""},
    {"=x", "=x", std::nullopt, ""},
    {"==x", "=", "x", ""},
    {"--=1 x", "--", "1", "x"},
    {"a=\"b c\" d", "a", "b c", "d"},
    {"\"a=b c\" d", "a", "b c", "d"},
    {"\"quiet\" x", "quiet", std::nullopt, "x"},
    {"\"a b", "a b", std::nullopt, ""},
    {"\"", "", std::nullopt, ""},
    {"\"\" x", "", std::nullopt, "x"},
    {"a\"b c\"d e", "a\"b c\"d", std::nullopt, "e"},
    {"a=\"b", "a", "b", ""},
    {"a=b\" c\"", "a", "b\" c\"", ""},
    {"x\xa0y", "x", std::nullopt, "y"},
    {"x\xc3\xa0y", "x\xc3", std::nullopt, "y"},
};

TEST(SplitNextArgument, Cases) {
  for (const split_case &c : split_cases) {
    std::string line = c.argument;
    char *name = nullptr;
    char *value = nullptr;
    char *rest = split_next_argument(line.data(), &name, &value);
    EXPECT_STREQ(name, c.name) << "'" << c.argument << "'";
    // Null is mapped to nullopt first, because a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(value == nullptr ? std::nullopt : std::optional<std::string>(value), c.value)
        << "'" << c.argument << "'";
    EXPECT_STREQ(rest, c.rest) << "'" << c.argument << "'";
  }
}

// A match has to fill the whole space between commas or the ends of the list: a longer, shorter or
// differently cased item fails, and "no,chunk" is two items. Empty items are skipped over.
TEST(ListHasOption, WholeItemsOnly) {
  struct list_case {
    const char *list;
    bool found;
  };
  const list_case cases[] = {
      {"nochunk", true},      {"a,nochunk", true},   {"nochunk,a", true},
      {",nochunk", true},     {"a,,nochunk", true},  {"nochunkx", false},
      {"xnochunk", false},    {"nochun", false},     {"NOCHUNK", false},
      {"", false},            {",", false},          {"no,chunk", false},
  };
  for (const list_case &c : cases) {
    EXPECT_EQ(list_has_option(c.list, "nochunk"), c.found) << "'" << c.list << "'";
  }
}

TEST(SkipWhitespace, StopsAtTheFirstOtherByte) {
  std::string text = " \t\n\v\f\r\xa0x";
  // Seven white-space bytes, 0xa0 among them, come before the "x". In an all-blank string the scan
  // has to stop at the terminating zero.
  EXPECT_EQ(skip_whitespace(text.data()), text.data() + 7);
  std::string blank = "  ";
  EXPECT_EQ(*skip_whitespace(blank.data()), '\0');
}

}  // namespace
