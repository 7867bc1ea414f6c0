// The display record: its 64 bytes for each pixel format, and its
// publication and withdrawal as a configuration table.
#include "uefi/display_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/kernel_records.h"

namespace {

using bytes = std::vector<uint8_t>;

// The masks come last here, although the structure holds them before the pixels per scan line, so
// that callers with a fixed format can leave them out; they are then four zeros.
efi_graphics_output_mode_information mode(uint32_t width, uint32_t height, uint32_t format,
                                          uint32_t pixels_per_scan_line,
                                          efi_pixel_bitmask masks = {}) {
  return {0, width, height, format, masks, pixels_per_scan_line};
}

// The record starts as zeros, so a byte that fill_display_info leaves alone compares as 0. The
// vector takes sizeof(info) bytes, so comparing it with a list of 64 checks the record's size as
// well as its contents.
bytes filled(const efi_graphics_output_mode_information &m, uint64_t base) {
  display_info info{};
  fill_display_info(&info, m, base);
  const auto *raw = reinterpret_cast<const uint8_t *>(&info);
  return bytes(raw, raw + sizeof(info));
}

TEST(DisplayInfo, BlueGreenRedWithALongerScanLine) {
  // 1920 wide, 2048 pixels a line: the line is 8192 bytes, whatever the
  // firmware says the frame buffer's size is.
  const bytes golden = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70,           // marker
      0, 0, 0x80, 0x07, 0x38, 0x04, 32, 0,                          // 1920 x 1080, 32 bits
      0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x87, 0x00,              // base 0x90000000, 8192 x 1080
      0, 0, 0, 0, 0x00, 0x20,                                       // line 8192
      8, 16, 8, 8, 8, 0, 8, 24,                                     // red, green, blue, reserved
      0, 0, 0, 0, 1, 0, 0, 0,                                       // fixed one
      1, 0, 0, 0, 0, 0, 0, 0, 0, 0};                                // filled, base below 4 GiB
  EXPECT_EQ(filled(mode(1920, 1080, pixel_blue_green_red_reserved_8bit_per_color, 2048),
                   0x90000000),
            golden);
}

// Each mask yields a size and a lowest bit: 0xf800 is 5 bits from bit 11, 0x07e0 is 6 from bit 5,
// 0x001f is 5 from bit 0. Their sum is the depth, 16, so a line takes 640 * 2 = 1280 bytes and the
// frame 1280 * 480 = 0x96000. The base no longer fits 32 bits, which turns the flags from 1 into
// 3.
TEST(DisplayInfo, BitMask565AtFourGiB) {
  const bytes golden = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70,
      0, 0, 0x80, 0x02, 0xe0, 0x01, 16, 0,                           // 640 x 480, 16 bits
      0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x09, 0x00,               // base low 0, 1280 x 480
      0, 0, 0, 0, 0x00, 0x05,                                        // line 1280
      5, 11, 6, 5, 5, 0, 0, 0,
      0, 0, 0, 0, 1, 0, 0, 0,
      3, 0, 0, 0, 1, 0, 0, 0, 0, 0};                                 // flags 3, base high 1
  EXPECT_EQ(filled(mode(640, 480, pixel_bit_mask, 640, {0xf800, 0x07e0, 0x001f, 0}),
                   0x100000000),
            golden);
}

struct layout_case {
  uint32_t format;
  efi_pixel_bitmask masks;
  uint8_t colours[8];  // red, green, blue, reserved: size and position
  uint16_t depth;
  uint16_t line_length;
};

TEST(DisplayInfo, ColourLayoutOfEachFormat) {
  // With 1000 pixels a line, the line length follows from the depth: 8 + 8 + 8 = 24 bits give 3000
  // bytes, 10 + 10 + 10 + 2 = 32 give 4000. Masks that are all zero give depth 0 and a line of 0
  // bytes.
  const layout_case cases[] = {
      {pixel_red_green_blue_reserved_8bit_per_color, {}, {8, 0, 8, 8, 8, 16, 8, 24}, 32, 4000},
      {pixel_blue_green_red_reserved_8bit_per_color, {}, {8, 16, 8, 8, 8, 0, 8, 24}, 32, 4000},
      // Masks of other formats are not looked at.
      {pixel_red_green_blue_reserved_8bit_per_color, {1, 1, 1, 1}, {8, 0, 8, 8, 8, 16, 8, 24},
       32, 4000},
      {pixel_bit_mask, {0xff0000, 0xff00, 0xff, 0}, {8, 16, 8, 8, 8, 0, 0, 0}, 24, 3000},
      {pixel_bit_mask, {0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000},
       {10, 20, 10, 10, 10, 0, 2, 30}, 32, 4000},
      {pixel_bit_mask, {}, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
  };
  for (const layout_case &c : cases) {
    display_info info{};
    fill_display_info(&info, mode(1000, 10, c.format, 1000, c.masks), 0);
    // This reads the four size and position pairs as one run of bytes from red_size on, so the
    // eight fields must stay adjacent and in this order.
    EXPECT_EQ(bytes(&info.red_size, &info.red_size + 8), bytes(c.colours, c.colours + 8))
        << "format " << c.format;
    EXPECT_EQ(info.depth, c.depth) << "format " << c.format;
    EXPECT_EQ(info.line_length, c.line_length) << "format " << c.format;
    EXPECT_EQ(info.frame_buffer_size, c.line_length * 10u) << "format " << c.format;
  }
}

TEST(DisplayInfo, FieldsKeepTheirLowBits) {
  display_info info{};
  // 70000 pixels a line of 4 bytes is 280000, 0x445c0 in 16 bits is 0x45c0.
  fill_display_info(&info, mode(0x12345, 0x10002, 1, 70000), 0xffffffff00001000);
  EXPECT_EQ(info.width, 0x2345);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.line_length, 0x45c0);
  EXPECT_EQ(info.frame_buffer_size, 0x45c0u * 2);
  EXPECT_EQ(info.frame_buffer_base_low, 0x1000u);
  EXPECT_EQ(info.frame_buffer_base_high, 0xffffffffu);
  EXPECT_EQ(info.display_flags, 3u);
}

class DisplayInfoTable : public ::testing::Test {
protected:
  // The list of published records is a global that outlives a test; without the reset, the counts
  // below would depend on which tests ran before.
  void SetUp() override { reset_loader_globals(); }
  fake::firmware fw{1u << 20};
};

TEST_F(DisplayInfoTable, PublishedZeroedAndListedForTheKernel) {
  display_info *info = alloc_display_info_table();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(fw.config_table(display_info_table_guid), info);
  ASSERT_EQ(fw.pool_blocks().count(info), 1u);
  // Memory of this type is kept when boot services end, so the kernel can still read the record
  // then.
  EXPECT_EQ(fw.pool_blocks().at(info).type, efi_acpi_reclaim_memory);
  EXPECT_EQ(fw.pool_blocks().at(info).size, 64u);
  EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(info), reinterpret_cast<uint8_t *>(info) + 64),
            bytes(64, 0));
  ASSERT_EQ(published_kernel_records.count, 1u);
  EXPECT_EQ(published_kernel_records.records[0].address, info);
  EXPECT_EQ(published_kernel_records.records[0].size, 64u);

  remove_display_info_table(info);
  EXPECT_EQ(fw.config_table(display_info_table_guid), nullptr);
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(published_kernel_records.count, 0u);
}

TEST_F(DisplayInfoTable, NoRecordWhenThePoolOrTheTableFails) {
  fw.fail_call("AllocatePool", 1, efi_out_of_resources);
  EXPECT_EQ(install_display_info_table(), nullptr);
  EXPECT_EQ(fw.call_count("InstallConfigurationTable"), 0u);

  // The first half made no InstallConfigurationTable call, so the fault meets the first one, after
  // the pool block was allocated.
  fw.fail_call("InstallConfigurationTable", 1, efi_out_of_resources);
  EXPECT_EQ(install_display_info_table(), nullptr);
  EXPECT_TRUE(fw.pool_blocks().empty()) << "the record is given back";
  EXPECT_EQ(fw.config_table(display_info_table_guid), nullptr);
  EXPECT_EQ(published_kernel_records.count, 0u);
}

TEST_F(DisplayInfoTable, RemovingNoRecordCallsNothing) {
  remove_display_info_table(nullptr);
  EXPECT_TRUE(fw.calls().empty());
}

}  // namespace
