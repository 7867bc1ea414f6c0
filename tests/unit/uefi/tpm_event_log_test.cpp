// The copy of the firmware's TPM event log that the kernel finds: what the
// record holds for each kind of log, and what each failure leaves behind.
// Logs and final-events tables lie in guarded memory: a read past them
// faults the test.
#include "uefi/tpm_event_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_tcg2.h"
#include "tests/unit/fake_firmware/guarded_memory.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/tpm_log_fixtures.h"
#include "uefi/efi/config_tables.h"
#include "uefi/kernel_records.h"

namespace {

using namespace tpm_fixture;

constexpr uint32_t tcg_1_2 = efi_tcg2_event_log_format_tcg_1_2;
constexpr uint32_t tcg_2 = efi_tcg2_event_log_format_tcg_2;
const std::string allocation_error =
    "EFI stub: ERROR: Unable to allocate memory for event log\r\n";
const std::string unusable_error =
    "EFI stub: ERROR: TPM event log has an invalid location or size\r\n";

const bytes last_entry_2 = event2(9, tag_event, {sha1, sha256}, bytes(26, 0x26));
const bytes final_event = event2(9, tag_event, {sha256, sha1}, bytes(13, 0x13));

bytes format2_log() {
  bytes log = spec_id_header({sha256, sha1});
  append(log, event2(0, 8, {sha256, sha1}, bytes(10, 0xee)));
  append(log, last_entry_2);
  return log;
}

bytes format1_log() {
  bytes log = pcr_event(0, 8, bytes(10, 0xee), 0x11);
  append(log, pcr_event(9, tag_event, bytes(26, 0x26), 0x22));
  return log;
}
constexpr size_t format1_last_entry = 42;

// The record as the kernel reads it.
struct record_view {
  uint32_t log_size;
  uint32_t final_events_size;
  uint8_t format;
  bytes log;
  bytes tail;  // the three bytes after the log
};

// A firmware with a TPM, its logs and final events as a test sets them.
struct tpm_firmware {
  tpm_firmware() { reset_loader_globals(); }

  // GetEventLog's answer for format: the log in guarded memory, its last
  // entry at an offset into it.
  void keeps(uint32_t format, const bytes &log, uint64_t last_entry_offset) {
    logs.push_back(std::make_unique<fake::guarded_bytes>(log));
    tcg2.logs[format] = {efi_success, logs.back()->address(),
                         logs.back()->address() + last_entry_offset};
  }

  void has_final_events(const bytes &table) {
    final_table = std::make_unique<fake::guarded_bytes>(table);
    fw.add_config_table(efi_tcg2_final_events_table_guid, final_table->data());
  }

  const uint8_t *published() const {
    return static_cast<const uint8_t *>(fw.config_table(tpm_log_table_guid));
  }

  record_view record() const {
    const uint8_t *block = published();
    record_view view{};
    std::memcpy(&view.log_size, block, 4);
    std::memcpy(&view.final_events_size, block + 4, 4);
    view.format = block[8];
    view.log.assign(block + 9, block + 9 + view.log_size);
    view.tail.assign(block + 9 + view.log_size, block + 12 + view.log_size);
    return view;
  }

  // Nothing published, allocated or listed.
  void expect_nothing_left() const {
    EXPECT_EQ(published(), nullptr);
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_EQ(published_kernel_records.count, 0u);
  }

  fake::firmware fw;
  fake::tcg2 tcg2{fw};
  std::vector<std::unique_ptr<fake::guarded_bytes>> logs;
  std::unique_ptr<fake::guarded_bytes> final_table;
};

TEST(TpmEventLog, Format2LogWithItsFinalEvents) {
  tpm_firmware machine;
  const bytes log = format2_log();
  machine.keeps(tcg_2, log, log.size() - last_entry_2.size());
  machine.has_final_events(final_events(2, {final_event, final_event}));

  publish_tpm_event_log();

  ASSERT_NE(machine.published(), nullptr) << machine.fw.console_text();
  const record_view view = machine.record();
  EXPECT_EQ(view.log_size, log.size());
  EXPECT_EQ(view.log, log);
  EXPECT_EQ(view.final_events_size, 2 * final_event.size());
  EXPECT_EQ(view.format, 2);
  EXPECT_EQ(view.tail, bytes(3, 0));
  auto *block = const_cast<uint8_t *>(machine.published());
  EXPECT_EQ(machine.fw.pool_blocks().at(block).type, efi_acpi_reclaim_memory);
  EXPECT_EQ(machine.fw.pool_blocks().at(block).size, 12 + log.size());
  ASSERT_EQ(published_kernel_records.count, 1u);
  EXPECT_EQ(published_kernel_records.records[0].address, block);
  EXPECT_EQ(published_kernel_records.records[0].size, 12 + log.size())
      << "the whole record is cleaned for the kernel";
  EXPECT_EQ(machine.tcg2.asked_formats, std::vector<uint32_t>{tcg_2});
  EXPECT_EQ(machine.fw.console_text(), "");
}

TEST(TpmEventLog, Format1WhenTheFirmwareHasNoFormat2Log) {
  struct fallback_case {
    const char *what;
    bool format2_listed;
    fake::event_log_answer format2;
  };
  const fallback_case cases[] = {
      {"format 2 unknown", false, {}},
      {"format 2 fails", true, {efi_device_error, 0x1000, 0x1000}},
      {"format 2 at location 0", true, {efi_success, 0, 0x1000}},
  };
  for (const fallback_case &c : cases) {
    SCOPED_TRACE(c.what);
    tpm_firmware machine;
    // Its first entry reads as a "Spec ID Event03" header that sizes the
    // final event below, so that event would count if the table were read.
    bytes log = spec_id_header({sha256, sha1});
    const size_t last_entry = log.size();
    append(log, pcr_event(9, tag_event, bytes(26, 0x26), 0x22));
    machine.keeps(tcg_1_2, log, last_entry);
    if (c.format2_listed) {
      machine.tcg2.logs[tcg_2] = c.format2;
    }
    // A table of final events belongs to a format-2 log only.
    machine.has_final_events(final_events(1, {final_event}));

    publish_tpm_event_log();

    ASSERT_NE(machine.published(), nullptr) << machine.fw.console_text();
    const record_view view = machine.record();
    EXPECT_EQ(view.format, 1);
    EXPECT_EQ(view.log, log) << "32 + EventSize for the last entry";
    EXPECT_EQ(view.final_events_size, 0u);
    EXPECT_EQ(machine.tcg2.asked_formats, (std::vector<uint32_t>{tcg_2, tcg_1_2}));
    EXPECT_EQ(machine.fw.console_text(), "");
  }
}

TEST(TpmEventLog, NoLogNoTableNoMessage) {
  struct no_log_case {
    const char *what;
    bool tpm;
    fake::event_log_answer format2, format1;
  };
  const no_log_case cases[] = {
      {"no TPM", false, {}, {}},
      {"both formats fail", true, {efi_device_error, 0x1000, 0x1000},
       {efi_unsupported, 0x1000, 0x1000}},
      {"both at location 0", true, {efi_success, 0, 0x1000}, {efi_success, 0, 0x1000}},
  };
  for (const no_log_case &c : cases) {
    SCOPED_TRACE(c.what);
    reset_loader_globals();
    fake::firmware fw;
    std::unique_ptr<fake::tcg2> tcg2;
    if (c.tpm) {
      tcg2 = std::make_unique<fake::tcg2>(fw);
      tcg2->logs[tcg_2] = c.format2;
      tcg2->logs[tcg_1_2] = c.format1;
    }
    publish_tpm_event_log();
    EXPECT_EQ(fw.config_table(tpm_log_table_guid), nullptr);
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_EQ(fw.call_count("AllocatePool"), 0u);
  }
}

// An empty log still gives a record, with its format and final events.
TEST(TpmEventLog, LocationWithoutLastEntry) {
  tpm_firmware machine;
  machine.keeps(tcg_2, format2_log(), 0);
  machine.tcg2.logs[tcg_2].last_entry = 0;
  machine.has_final_events(final_events(1, {final_event}));
  publish_tpm_event_log();
  ASSERT_NE(machine.published(), nullptr);
  const record_view view = machine.record();
  EXPECT_EQ(view.log_size, 0u);
  EXPECT_EQ(view.format, 2);
  EXPECT_EQ(view.final_events_size, final_event.size());
  EXPECT_EQ(view.tail, bytes(3, 0));
  EXPECT_EQ(machine.fw.pool_blocks().at(const_cast<uint8_t *>(machine.published())).size, 12u);
}

// The copy ends where the last entry begins, and no final event counts.
TEST(TpmEventLog, HeaderThatIsNotValid) {
  tpm_firmware machine;
  bytes log = format2_log();
  log[header_signature] = 'X';
  machine.keeps(tcg_2, log, log.size() - last_entry_2.size());
  machine.has_final_events(final_events(1, {final_event}));
  publish_tpm_event_log();
  ASSERT_NE(machine.published(), nullptr);
  const record_view view = machine.record();
  EXPECT_EQ(view.log, bytes(log.begin(), log.end() - last_entry_2.size()));
  EXPECT_EQ(view.final_events_size, 0u);
}

// Sizes that would make a small record and a huge copy, or a log the
// loader cannot reach: no record, and a message that says why.
TEST(TpmEventLog, UnusableLocationOrSize) {
  const uint64_t above_4_gib = uint64_t{1} << 32;
  struct unusable_case {
    const char *what;
    int64_t location_shift, last_entry_offset;
  };
  const unusable_case cases[] = {
      {"last entry below the location", 0, -64},
      {"log above 4 GiB", static_cast<int64_t>(above_4_gib), 0},
      {"last entry above 4 GiB", 0, static_cast<int64_t>(above_4_gib)},
  };
  for (const unusable_case &c : cases) {
    SCOPED_TRACE(c.what);
    tpm_firmware machine;
    machine.keeps(tcg_1_2, format1_log(), 0);
    fake::event_log_answer &answer = machine.tcg2.logs[tcg_1_2];
    answer.last_entry = answer.location + format1_last_entry + c.last_entry_offset;
    answer.location += c.location_shift;
    publish_tpm_event_log();
    machine.expect_nothing_left();
    EXPECT_EQ(machine.fw.console_text(), unusable_error);
  }

  // A last entry whose EventSize reaches beyond the address space.
  tpm_firmware machine;
  bytes log = format1_log();
  set_u32(log, format1_last_entry + 28, 0xffffffe0);
  machine.keeps(tcg_1_2, log, format1_last_entry);
  publish_tpm_event_log();
  machine.expect_nothing_left();
  EXPECT_EQ(machine.fw.console_text(), unusable_error);
}

TEST(TpmEventLog, RecordAllocationFails) {
  tpm_firmware machine;
  machine.keeps(tcg_2, format2_log(), format2_log().size() - last_entry_2.size());
  machine.fw.fail_call("AllocatePool", 1, efi_out_of_resources);
  publish_tpm_event_log();
  machine.expect_nothing_left();
  EXPECT_EQ(machine.fw.console_text(), allocation_error);
}

TEST(TpmEventLog, InstallFailsRecordFreedSilently) {
  tpm_firmware machine;
  machine.keeps(tcg_2, format2_log(), format2_log().size() - last_entry_2.size());
  machine.fw.fail_call("InstallConfigurationTable", 1, efi_out_of_resources);
  publish_tpm_event_log();
  machine.expect_nothing_left();
  EXPECT_EQ(machine.fw.call_count("FreePool"), 1u);
  EXPECT_EQ(machine.fw.console_text(), "");
}

}  // namespace
