// The boot sequence between placement and hand-over: the display record,
// the optional steps, the runtime-properties rule and the
// memory-reservation table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/step_doubles.h"
#include "uefi/boot_options.h"
#include "uefi/boot_sequence.h"
#include "uefi/config_table.h"
#include "uefi/efi/config_tables.h"
#include "uefi/display_info.h"
#include "uefi/efi/graphics_output.h"

namespace {

constexpr uint32_t kernel_destination = 0x40208000;

class BootSequence : public ::testing::Test {
protected:
  // Loader state is global and outlives a test. This runs once per test, so tests that loop over
  // cases or use a second firmware call reset_loader_state themselves.
  void SetUp() override { reset_loader_state(); }
};

efi_status run(fake::firmware &fw, char *command_line = nullptr) {
  return run_boot_sequence(fw.image_handle, &fw.loaded_image, kernel_destination, command_line);
}

// The names of the log that are among wanted, in the log's order.
std::vector<std::string> filtered(const fake::firmware &fw,
                                  const std::vector<std::string> &wanted) {
  // Names outside wanted are dropped, but repeats and order are kept. Comparing the result with a
  // full list therefore checks the order, the number of calls, and that a wanted name missing from
  // the expected list was not called.
  std::vector<std::string> out;
  for (const auto &name : fw.call_names()) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) {
      out.push_back(name);
    }
  }
  return out;
}

void add_graphics_outputs(fake::firmware &fw, int count) {
  // Static, because the handles keep referring to it after this function returns; all of them
  // share the one object.
  static efi_graphics_output_protocol gop{};
  for (int i = 0; i < count; ++i) {
    fw.install_protocol(fw.new_handle(), efi_graphics_output_protocol_guid, &gop);
  }
}

TEST_F(BootSequence, ProcessorCheckFailureEndsItAtOnce) {
  fake::firmware fw;
  steps.cpu_status = efi_unsupported;
  EXPECT_EQ(run(fw), efi_unsupported);
  // The log holds this single entry, so no firmware service and no later step ran.
  EXPECT_EQ(fw.call_names(), (std::vector<std::string>{"check_cpu_and_record_entry_state"}));
}

TEST_F(BootSequence, NoGraphicsOutputMeansNoDisplayRecord) {
  fake::firmware fw;
  run(fw);
  // One call is enough: the probe finds no handles, so no second call follows. The withdrawal
  // still comes after the hand-over, with null in place of a record.
  EXPECT_EQ(fw.call_count("LocateHandle"), 1u);
  EXPECT_EQ(filtered(fw, {"alloc_display_info_table", "select_display_mode",
                          "remove_display_info_table(null)", "build_tree_and_hand_over"}),
            (std::vector<std::string>{"build_tree_and_hand_over",
                                      "remove_display_info_table(null)"}));
}

TEST_F(BootSequence, ProbeErrorOtherThanBufferTooSmallSkipsTheDisplay) {
  fake::firmware fw;
  add_graphics_outputs(fw, 1);
  // An output is present, so it is the probe's error alone that makes the sequence skip the
  // display.
  fw.fail_call("LocateHandle", 1, efi_device_error);
  run(fw);
  EXPECT_EQ(fw.call_count("alloc_display_info_table"), 0u);
  EXPECT_TRUE(fw.console_text().empty()) << "skipped without a word";
}

TEST_F(BootSequence, DisplayRecordIsSelectedAndWithdrawnWhenTheBootFails) {
  fake::firmware fw;
  add_graphics_outputs(fw, 2);
  EXPECT_EQ(run(fw), efi_load_error);
  // Two outputs give a probe size of two handles.
  EXPECT_EQ(steps.handles_size, 2 * sizeof(efi_handle)) << "the probe's size is passed on";
  EXPECT_EQ(filtered(fw, {"alloc_display_info_table", "select_display_mode",
                          "publish_tpm_event_log", "build_tree_and_hand_over",
                          "remove_display_info_table"}),
            (std::vector<std::string>{"alloc_display_info_table", "select_display_mode",
                                      "publish_tpm_event_log", "build_tree_and_hand_over",
                                      "remove_display_info_table"}));
  EXPECT_EQ(fw.config_table(display_info_table_guid), nullptr);
  // The pointer serves only as a lookup key here; the record behind it has been freed.
  EXPECT_EQ(fw.pool_blocks().count(steps.display), 0u);
}

// Once ExitBootServices was called, withdrawing a table is no longer safe,
// and freeing a published record would leave the table pointing at free
// memory: the record stays.
TEST_F(BootSequence, DisplayRecordStaysWhenTheExitWasAttempted) {
  fake::firmware fw;
  add_graphics_outputs(fw, 1);
  steps.hand_over_attempted_exit = true;
  EXPECT_EQ(run(fw), efi_load_error);
  EXPECT_EQ(fw.call_count("remove_display_info_table"), 0u);
  EXPECT_EQ(fw.config_table(display_info_table_guid), steps.display);
  EXPECT_EQ(fw.pool_blocks().count(steps.display), 1u);
}

TEST_F(BootSequence, FailedModeSelectionWithdrawsTheRecordAtOnce) {
  fake::firmware fw;
  add_graphics_outputs(fw, 1);
  steps.select_display_status = efi_unsupported;
  run(fw);
  // The record goes before the next step runs. The withdrawal after the hand-over then gets null,
  // so the same record is not freed twice.
  EXPECT_EQ(filtered(fw, {"select_display_mode", "remove_display_info_table",
                          "publish_tpm_event_log", "remove_display_info_table(null)"}),
            (std::vector<std::string>{"select_display_mode", "remove_display_info_table",
                                      "publish_tpm_event_log",
                                      "remove_display_info_table(null)"}));
  EXPECT_EQ(fw.call_count("build_tree_and_hand_over"), 1u) << "the boot goes on";
}

TEST_F(BootSequence, NoDisplayRecordMeansNoModeSelection) {
  fake::firmware fw;
  add_graphics_outputs(fw, 1);
  steps.display_record_missing = true;
  run(fw);
  EXPECT_EQ(fw.call_count("select_display_mode"), 0u);
  EXPECT_EQ(fw.call_count("build_tree_and_hand_over"), 1u);
}

TEST_F(BootSequence, OptionalStepsFailWithoutEndingTheBoot) {
  fake::firmware fw;
  steps.initrd_status = efi_load_error;
  steps.random_seed_status = efi_not_found;
  // The result is the hand-over's own status, not that of either failed step.
  EXPECT_EQ(run(fw), steps.hand_over_status);
  EXPECT_EQ(fw.call_count("gather_random_seed"), 1u);
  EXPECT_EQ(fw.call_count("build_tree_and_hand_over"), 1u);
  EXPECT_NE(fw.config_table(memreserve_table_guid), nullptr);
}

TEST_F(BootSequence, InitialRamDiskLimits) {
  struct limit_case {
    uint32_t kernel_destination;
    uint32_t hard_limit;
  };
  // The limits fit the destination rounded down to 4 MiB plus 512 MiB: 0x40608000 gives 0x40400000
  // + 0x20000000 = 0x60400000. For 0xE0008000 the sum is 0x100000000, one more than 32 bits hold,
  // so the limit is 0xFFFFFFFF.
  const limit_case cases[] = {
      {0x40208000, 0x60000000},
      {0x40608000, 0x60400000},
      {0x00008000, 0x20000000},
      {0xDFC08000, 0xFFC00000},  // the highest that still ends below 4 GiB
      {0xE0008000, 0xFFFFFFFF},  // past 4 GiB: held at the top, not wrapped
      {0xFFE08000, 0xFFFFFFFF},
  };
  for (const auto &c : cases) {
    // SetUp ran only once for the whole loop; without this, values recorded by the previous case
    // could satisfy the checks of this one.
    reset_loader_state();
    fake::firmware fw;
    run_boot_sequence(fw.image_handle, &fw.loaded_image, c.kernel_destination, nullptr);
    EXPECT_EQ(steps.initrd_hard_limit, c.hard_limit) << std::hex << c.kernel_destination;
    EXPECT_EQ(steps.initrd_soft_limit, 0xFFFFFFFFu);
    EXPECT_EQ(fw.call_count("load_initial_ramdisk"), 1u) << "no record out-pointer";
    EXPECT_EQ(steps.hand_over_kernel_destination, c.kernel_destination);
  }
}

TEST_F(BootSequence, RuntimePropertiesRule) {
  struct rule_case {
    const char *what;
    bool table_present;
    uint32_t supported;
    uint8_t novamap_before;
    uint8_t novamap_after;
  };
  // Bit 7 (0x80) stands for SetVirtualAddressMap, and 0x3f7f is 0x3fff without it. A table lacking
  // that bit turns novamap on. Neither a table that has it nor a missing table turns novamap off
  // again, so a choice from the command line survives.
  const rule_case cases[] = {
      {"no table: all supported", false, 0, 0, 0},
      {"no table keeps the option", false, 0, 1, 1},
      {"all supported", true, 0x3fff, 0, 0},
      {"only SetVirtualAddressMap", true, 0x80, 0, 0},
      {"all but SetVirtualAddressMap", true, 0x3f7f, 0, 1},
      {"none", true, 0, 0, 1},
      {"never cleared", true, 0x3fff, 1, 1},
  };
  for (const auto &c : cases) {
    reset_loader_state();
    fake::firmware fw;
    efi_rt_properties_table properties{1, sizeof(efi_rt_properties_table), c.supported};
    if (c.table_present) {
      fw.add_config_table(efi_rt_properties_table_guid, &properties);
    }
    // Set directly, since run passes no command line here; it has to come after the reset and
    // before the run.
    option_novamap = c.novamap_before;
    run(fw);
    EXPECT_EQ(steps.novamap_at_hand_over, c.novamap_after) << c.what;
  }
}

TEST_F(BootSequence, MemoryReservationTableIsAnEmptyRecordOfLoaderData) {
  fake::firmware fw;
  run(fw);
  void *entry = fw.config_table(memreserve_table_guid);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(fw.pool_blocks().count(entry), 1u);
  EXPECT_EQ(fw.pool_blocks().at(entry).size, 16u);
  EXPECT_EQ(fw.pool_blocks().at(entry).type, efi_loader_data);
  // Both strings are built with an explicit length, so all 16 bytes are compared rather than
  // stopping at the first zero.
  EXPECT_EQ(std::string(static_cast<const char *>(entry), 16), std::string(16, '\0'));
  EXPECT_TRUE(fw.console_text().empty());
}

TEST_F(BootSequence, MemoryReservationFailuresAreReportedAndTheBootGoesOn) {
  {
    fake::firmware fw;
    // With no graphics output and no command line, the first pool allocation of this run is the
    // reservation entry. When it fails, no table is installed.
    fw.fail_call("AllocatePool", 1, efi_out_of_resources);
    run(fw);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memreserve entry!\r\n");
    EXPECT_EQ(fw.config_table(memreserve_table_guid), nullptr);
    EXPECT_EQ(fw.call_count("InstallConfigurationTable"), 0u);
    EXPECT_EQ(fw.call_count("build_tree_and_hand_over"), 1u);
  }
  // The first firmware is gone at the closing brace above, so the second run starts with its own
  // empty log, pool and console.
  reset_loader_state();
  fake::firmware fw;
  fw.fail_call("InstallConfigurationTable", 1, efi_out_of_resources);
  run(fw);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to install memreserve config table!\r\n");
  EXPECT_EQ(fw.pool_blocks().size(), 1u) << "the entry is not freed";
  EXPECT_EQ(fw.call_count("build_tree_and_hand_over"), 1u);
}

TEST(FindConfigTable, FirstMatchingEntryOrNull) {
  fake::firmware fw;
  EXPECT_EQ(find_config_table(efi_dtb_table_guid), nullptr) << "empty array";
  int first = 1, second = 2, other = 3;
  efi_guid almost = efi_dtb_table_guid;
  // One flipped bit in the last byte makes a GUID that must not match, so a comparison that stops
  // short of the end would return &other. Of the two equal entries after it, the earlier one wins.
  almost.data4[7] ^= 1;
  fw.add_config_table(almost, &other);
  fw.add_config_table(efi_dtb_table_guid, &first);
  fw.add_config_table(efi_dtb_table_guid, &second);
  EXPECT_EQ(find_config_table(efi_dtb_table_guid), &first);
  EXPECT_EQ(find_config_table(efi_rt_properties_table_guid), nullptr);
}

}  // namespace
