// The entry point: the system-table check, the loaded image, the command
// line and its options, the kernel window, and what each failure prints,
// returns and gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/step_doubles.h"
#include "uefi/boot_options.h"
#include "uefi/firmware.h"
#include "uefi/page_allocation.h"
#include "uefi/uefi_entry.h"

namespace {

// Each test makes its own fake firmware (call counts run from its
// creation); the fixture resets the loader's globals and the step script.
class UefiEntry : public ::testing::Test {
protected:
  // This runs once per test, so a test that loops over cases has to call reset_loader_state itself
  // at the start of each round.
  void SetUp() override { reset_loader_state(); }
};

// With a fresh script the hand-over double returns efi_load_error, so this comes back after the
// whole sequence has run, and a test can inspect what was logged and freed.
efi_status enter(fake::firmware &fw) {
  return uefi_image_entry(fw.image_handle, &fw.table);
}

// The whole name must match: remove_display_info_table(null) is not found when asked for without
// its suffix.
bool logged(const fake::firmware &fw, const std::string &name) {
  auto names = fw.call_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(UefiEntry, BadSystemTableSignatureInEitherHalf) {
  // The first value differs from the right signature in its low 32 bits only, the second in its
  // high 32 bits only, so comparing just one half would let one of them through. The third has
  // both correct words in each other's place.
  const uint64_t bad_signatures[] = {
      0x5453595320494248,  // low half
      0x5553595320494249,  // high half
      0x2049424954535953,  // halves swapped
      0,
  };
  for (uint64_t signature : bad_signatures) {
    fake::firmware fw;
    fw.table.hdr.signature = signature;
    EXPECT_EQ(enter(fw), efi_invalid_parameter);
    EXPECT_EQ(system_table, &fw.table);  // stored before it was checked
    EXPECT_TRUE(fw.calls().empty()) << "no firmware call, no step";
    EXPECT_TRUE(fw.console_chunks().empty());
  }
}

TEST_F(UefiEntry, LoadedImageProtocolMissing) {
  fake::firmware fw;
  // The failure is set for the first call, and the status it carries must come back from the entry
  // unchanged.
  fw.fail_call("HandleProtocol", 1, efi_unsupported);
  EXPECT_EQ(enter(fw), efi_unsupported);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to get loaded image protocol\r\n");
  EXPECT_FALSE(logged(fw, "command_line_from_load_options"));
}

TEST_F(UefiEntry, FindsItsOwnLoadedImage) {
  fake::firmware fw;
  efi_loaded_image_protocol other_image{};
  // The same protocol on a second handle is a decoy: a lookup by GUID that ignored the image
  // handle could come back with other_image.
  fw.install_protocol(fw.new_handle(), efi_loaded_image_protocol_guid, &other_image);
  enter(fw);
  EXPECT_EQ(steps.loaded_image, &fw.loaded_image);
  EXPECT_EQ(steps.hand_over_image, &fw.loaded_image);
  EXPECT_EQ(steps.hand_over_image_handle, fw.image_handle);
}

TEST_F(UefiEntry, NoCommandLine) {
  fake::firmware fw;
  // The double only answers with null, so efi_out_of_resources is the entry's own choice of status
  // for a missing line.
  steps.command_line_missing = true;
  EXPECT_EQ(enter(fw), efi_out_of_resources);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n");
  EXPECT_FALSE(logged(fw, "parse_boot_options"));
  EXPECT_FALSE(logged(fw, "place_kernel_image"));
}

TEST_F(UefiEntry, OptionParsingFailureFreesTheCommandLine) {
  // failing_call counts the calls of parse_boot_options from 1, and parsed lists the lines handed
  // to it up to and including the one that failed.
  struct parse_case {
    std::string line;
    uint32_t failing_call;
    std::vector<std::string> parsed;
  };
  const parse_case cases[] = {
      {"", 1, {""}},            // the default line
      {"", 2, {"", ""}},        // then the empty line itself
      {"quiet", 1, {"quiet"}},  // a line of its own: no default first
  };
  for (const auto &c : cases) {
    reset_loader_state();
    fake::firmware fw;
    steps.command_line = c.line;
    steps.parse_fails_on_call = c.failing_call;
    steps.parse_status = efi_out_of_resources;
    EXPECT_EQ(enter(fw), efi_out_of_resources);
    EXPECT_EQ(steps.parsed_lines, c.parsed);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to parse options\r\n");
    EXPECT_TRUE(fw.pool_blocks().empty()) << "the command line is given back";
    EXPECT_FALSE(logged(fw, "place_kernel_image"));
  }
}

TEST_F(UefiEntry, DefaultLineIsParsedOnlyBeforeAnEmptyLine) {
  {
    // The inner scope ends this firmware before the globals are reset and the second half starts
    // with its own.
    fake::firmware fw;
    steps.command_line = "";
    enter(fw);
    EXPECT_EQ(steps.parsed_lines, (std::vector<std::string>{"", ""}));
  }
  reset_loader_state();
  fake::firmware fw;
  steps.command_line = "efi=novamap quiet";
  char *line = nullptr;
  // Called directly because the entry does not return the line. On success it comes back through
  // the second argument and is still allocated, so the caller can read it.
  EXPECT_EQ(get_and_parse_command_line(&fw.loaded_image, &line), efi_success);
  EXPECT_EQ(steps.parsed_lines, (std::vector<std::string>{"efi=novamap quiet"}));
  EXPECT_STREQ(line, "efi=novamap quiet");
}

TEST_F(UefiEntry, PlacementFailure) {
  fake::firmware fw;
  // The double takes a window only on success, so after this failure there are no pages for the
  // entry to free.
  steps.place_status = efi_not_found;
  EXPECT_EQ(enter(fw), efi_not_found);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: Booting Varko Kernel...\r\n"
            "EFI stub: ERROR: Failed to relocate kernel\r\n");
  EXPECT_EQ(fw.call_count("FreePages"), 0u) << "placement cleans up after itself";
  EXPECT_FALSE(logged(fw, "check_cpu_and_record_entry_state"));
}

TEST_F(UefiEntry, SequenceFailureGivesTheKernelWindowBack) {
  struct failure_case {
    const char *what;
    void (*arrange)();
    efi_status status;
    size_t pool_blocks_left;  // the command line, and the memreserve entry once made
  };
  // The processor check comes before the memory-reservation entry is made, so only the command
  // line is left in pool. The hand-over comes after it, which leaves two blocks. It fails with two
  // different statuses to show that the entry passes the status on and does not return a fixed
  // one.
  const failure_case cases[] = {
      {"processor check", [] { steps.cpu_status = efi_unsupported; }, efi_unsupported, 1},
      {"hand-over", [] { steps.hand_over_status = efi_load_error; }, efi_load_error, 2},
      {"hand-over, other status", [] { steps.hand_over_status = efi_invalid_parameter; },
       efi_invalid_parameter, 2},
  };
  for (const auto &c : cases) {
    reset_loader_state();
    fake::firmware fw;
    // The script has to be changed after the reset, which would otherwise wipe the failure out
    // again.
    c.arrange();
    EXPECT_EQ(enter(fw), c.status) << c.what;
    // This field is 0 in a fresh script. A nonzero value shows that a window was placed, without
    // which the empty page list below would prove nothing.
    ASSERT_NE(steps.reserve_addr, 0u);
    EXPECT_TRUE(fw.allocated_pages().empty()) << c.what << ": the window is freed";
    // One FreePages: the kernel's own allocation has size 0.
    EXPECT_EQ(fw.call_count("FreePages"), 1u) << c.what;
    EXPECT_EQ(fw.calls().back().service, "FreePages") << c.what << ": freed last";
    EXPECT_EQ(fw.calls().back().status, efi_success);
    EXPECT_EQ(fw.pool_blocks().size(), c.pool_blocks_left) << c.what;
  }
}

TEST_F(UefiEntry, HandsTheKernelDestinationAndCommandLineOn) {
  fake::firmware fw;
  steps.command_line = "console=ttyAMA0";
  enter(fw);
  // This would also hold with both fields still at 0. The non-null command line asserted next
  // shows that the hand-over was reached.
  EXPECT_EQ(steps.hand_over_kernel_destination, steps.kernel_destination);
  ASSERT_NE(steps.hand_over_command_line, nullptr);
  EXPECT_STREQ(steps.hand_over_command_line, "console=ttyAMA0");
  EXPECT_EQ(fw.pool_blocks().count(steps.hand_over_command_line), 1u)
      << "the command line stays allocated when the boot fails";
}

TEST_F(UefiEntry, StepsRunInTheirOrder) {
  fake::firmware fw;
  enter(fw);
  std::vector<std::string> order;
  for (const auto &name : fw.call_names()) {
    // With these two left out, the list fixes the order of steps, pool allocations and frees, but
    // not the moments at which pages are taken or text is shown.
    if (name != "AllocatePages" && name != "OutputString") {
      order.push_back(name);
    }
  }
  // The fresh script has an empty command line, so parse_boot_options appears twice: once for the
  // default line and once for the empty line. FreePages closes the list because the default
  // hand-over status is a failure, after which the window is given back.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "HandleProtocol",
                       "command_line_from_load_options",
                       "AllocatePool",  // the double's command line
                       "parse_boot_options",
                       "parse_boot_options",
                       "place_kernel_image",
                       "check_cpu_and_record_entry_state",
                       "LocateHandle",  // no graphics output here
                       "publish_tpm_event_log",
                       "load_initial_ramdisk",
                       "gather_random_seed",
                       "AllocatePool",  // memory-reservation entry
                       "InstallConfigurationTable",
                       "build_tree_and_hand_over",
                       "remove_display_info_table(null)",
                       "FreePages",
                   }));
  EXPECT_EQ(fw.console_text(), "EFI stub: Booting Varko Kernel...\r\n");
}

TEST(FreePagesForSize, SizeZeroMakesNoCallAndOthersRoundUpToPages) {
  fake::firmware fw;
  free_pages_for_size(0, 0x1000);
  EXPECT_EQ(fw.call_count("FreePages"), 0u);

  struct size_case {
    uint32_t size;
    uint32_t pages;
  };
  // Sizes round up to whole 0x1000-byte pages: 1 and 0x1000 both give one page, 0x1001 gives two,
  // and 0x2000000 gives 0x2000. Each round allocates exactly the expected number, so a count that
  // is too small leaves pages behind in the list.
  for (const size_case c : {size_case{1, 1}, {0x1000, 1}, {0x1001, 2}, {0x2000000, 0x2000}}) {
    efi_physical_address address;
    ASSERT_EQ(fw.boot.allocate_pages(efi_allocate_any_pages, efi_loader_data, c.pages, &address),
              efi_success);
    free_pages_for_size(c.size, static_cast<uint32_t>(address));
    EXPECT_TRUE(fw.allocated_pages().empty()) << "size " << c.size;
    EXPECT_EQ(fw.calls().back().status, efi_success) << "size " << c.size;
  }
}

}  // namespace
