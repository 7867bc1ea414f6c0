// The clean of the loader's records to memory, line by line, and the list
// of records that the hand-over cleans.
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "uefi/data_cache.h"
#include "uefi/kernel_records.h"

namespace {

// Checks which cache lines the clean of a byte range touches, and which records stay on the list
// that is cleaned at the hand-over. The range tests set the processor's cache type word, clean,
// and read back the lines and barriers recorded by the machine double. The record tests publish
// and withdraw through the loader's own functions, then compare the fake firmware's tables with
// the loader's list. That list and the doubles are global, so SetUp resets both before each test.
class DataCache : public ::testing::Test {
protected:
  void SetUp() override {
    reset_loader_globals();
    reset_machine();
  }
};

TEST_F(DataCache, CleansEveryLineThatHoldsAByteOfTheRange) {
  // Aligned beyond the largest line tested, 64 bytes, so an offset that is a multiple of the line
  // size is also the start of a line.
  alignas(256) static uint8_t buffer[512];
  struct range_case {
    const char *what;
    uint32_t ctr;
    uint32_t offset, size;
    std::vector<uint32_t> lines;  // offsets in the buffer
  };
  // Bits 16 to 19 of ctr give the smallest data line as a power of two in words: 4 means 16 words,
  // or 64 bytes. A range of 0x42 bytes from 0x3f ends with byte 0x80, so it touches three lines.
  const range_case cases[] = {
      {"one byte", 0x8444c004, 0x47, 1, {0x40}},
      {"a whole line", 0x8444c004, 0x40, 64, {0x40}},
      {"one byte past a line", 0x8444c004, 0x40, 65, {0x40, 0x80}},
      {"unaligned at both ends", 0x8444c004, 0x3f, 0x42, {0x00, 0x40, 0x80}},
      {"32-byte lines", 0x8443c003, 0x10, 0x40, {0x00, 0x20, 0x40}},
      {"16-byte lines", 0x8442c002, 0x1c, 8, {0x10, 0x20}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reset_machine();
    processor.ctr = c.ctr;
    for (uint32_t i = 0; i < sizeof(buffer); ++i) {
      buffer[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    clean_data_cache_range(buffer + c.offset, c.size);
    std::vector<uint32_t> lines;
    for (uintptr_t line : data_cache.cleaned_lines) {
      lines.push_back(static_cast<uint32_t>(line - reinterpret_cast<uintptr_t>(buffer)));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(data_cache.barriers, 1u) << "one barrier, after the cleans";
    EXPECT_TRUE(data_cache.kernel_sees(buffer + c.offset, c.size));
  }
}

TEST_F(DataCache, EmptyRangeCleansNothing) {
  uint8_t byte = 1;
  clean_data_cache_range(&byte, 0);
  EXPECT_TRUE(data_cache.cleaned_lines.empty());
}

TEST_F(DataCache, ListedRecordsFollowTheTablesInstalledAndWithdrawn) {
  fake::firmware fw;
  constexpr efi_guid first = {1, 0, 0, {}};
  constexpr efi_guid second = {2, 0, 0, {}};
  // The two records for the first GUID differ in size, so the checks at the end show that a
  // replacement updates the size as well as the address.
  uint8_t old_record[8] = {}, new_record[24] = {}, other[4] = {};
  ASSERT_EQ(publish_kernel_record(first, old_record, sizeof(old_record)), efi_success);
  ASSERT_EQ(publish_kernel_record(second, other, sizeof(other)), efi_success);
  ASSERT_EQ(publish_kernel_record(first, new_record, sizeof(new_record)), efi_success);
  withdraw_kernel_record(second);
  EXPECT_EQ(fw.config_table(first), new_record);
  EXPECT_EQ(fw.config_table(second), nullptr);

  // Written after the publishing, so a clean made at that time would not be enough.
  new_record[23] = 0x5a;
  clean_kernel_records();
  EXPECT_TRUE(data_cache.kernel_sees(new_record, sizeof(new_record)));
  ASSERT_EQ(published_kernel_records.count, 1u) << "replaced, then withdrawn";
  EXPECT_EQ(published_kernel_records.records[0].address, new_record);
  EXPECT_EQ(published_kernel_records.records[0].size, sizeof(new_record));
}

TEST_F(DataCache, RecordRefusedByTheFirmwareIsNotListed) {
  fake::firmware fw;
  fw.fail_call("InstallConfigurationTable", 1, efi_out_of_resources);
  uint8_t record[4] = {};
  EXPECT_EQ(publish_kernel_record({3, 0, 0, {}}, record, sizeof(record)), efi_out_of_resources);
  EXPECT_EQ(published_kernel_records.count, 0u);
}

TEST_F(DataCache, FullListInstallsNothingMore) {
  fake::firmware fw;
  uint8_t record[4] = {};
  // Each GUID is new, since a repeated one would replace its entry and leave the list short of
  // full.
  for (uint32_t i = 0; i < kernel_record_capacity; ++i) {
    ASSERT_EQ(publish_kernel_record({i + 1, 0, 0, {}}, record, sizeof(record)), efi_success);
  }
  const efi_guid one_more = {kernel_record_capacity + 1, 0, 0, {}};
  EXPECT_EQ(publish_kernel_record(one_more, record, sizeof(record)), efi_out_of_resources);
  EXPECT_EQ(fw.config_table(one_more), nullptr) << "a table the hand-over would not clean";
  EXPECT_EQ(publish_kernel_record({1, 0, 0, {}}, record, 2), efi_success)
      << "a replacement still fits";
}

}  // namespace
