// The whole UEFI road on the fake firmware, from the firmware's call of the
// entry point to the hand-over, with this build's own steps (the steps it
// does not have yet as the image has them).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_graphics_output.h"
#include "tests/unit/uefi/fdt_fixtures.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "uefi/boot_sequence.h"
#include "uefi/cpu_state.h"
#include "uefi/display_info.h"
#include "uefi/efi/config_tables.h"
#include "uefi/initial_ramdisk.h"
#include "uefi/kernel_placement.h"
#include "uefi/kernel_records.h"
#include "uefi/memory_map.h"
#include "uefi/uefi_entry.h"

namespace {

constexpr uint32_t window_size = 32u << 20;

struct start {
  efi_status status = efi_success;
  std::optional<handed_over> handed;
};

class UefiRoad : public ::testing::Test {
protected:
  void SetUp() override {
    reset_loader_globals();
    reset_machine();
    efi_memory_descriptor runtime_code{};
    runtime_code.type = efi_runtime_services_code;
    runtime_code.physical_start = 0x7C000000;
    runtime_code.number_of_pages = 0x10;
    runtime_code.attribute = 0x8000000000000000 | 0xf;
    fw.add_memory_descriptor(runtime_code);
    firmware_tree = board_tree(nullptr, 2);
    fw.add_config_table(efi_dtb_table_guid, firmware_tree.data());
  }

  start boot(const std::u16string &options) {
    fw.set_load_options(options);
    start result;
    try {
      result.status = uefi_image_entry(fw.image_handle, &fw.table);
    } catch (const handed_over &h) {
      result.handed = h;
    }
    return result;
  }

  // Pages the loader holds (the runtime regions are the firmware's).
  std::vector<fake::page_range> loader_pages() const {
    return fw.allocated_pages(efi_loader_data);
  }

  fake::firmware fw{96u << 20};
  std::vector<uint8_t> firmware_tree;
};

TEST_F(UefiRoad, FromTheEntryPointToTheHandOver) {
  start result = boot(u"console=ttyAMA0 efi=debug");
  ASSERT_TRUE(result.handed) << fw.console_text();
  const handed_over &h = *result.handed;

  // The kernel's window: 32 MiB of loader pages, 0x5000 below the kernel,
  // whose address lies 0x8000 above a 2 MiB boundary.
  EXPECT_EQ(h.kernel_destination % 0x200000, 0x8000u);
  bool window_found = false;
  for (const auto &range : loader_pages()) {
    window_found = window_found || (range.start == h.kernel_destination - 0x5000 &&
                                    range.pages == window_size / 0x1000);
  }
  EXPECT_TRUE(window_found);

  EXPECT_EQ(string_property(h.tree, "/chosen", "bootargs"),
            std::string("console=ttyAMA0 efi=debug", 26));
  EXPECT_EQ(fdt_num_mem_rsv(h.tree), 0);
  EXPECT_EQ(string_property(h.tree, "/memory@40000000", "device_type"),
            std::string("memory", 7)) << "the firmware's tree";
  auto *map = static_cast<memory_map_buffer *>(fw.config_table(boot_memory_map_table_guid));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(number_property(h.tree, "/chosen", "varko,uefi-mmap-start", 8),
            reinterpret_cast<uintptr_t>(map) + 24);

  auto *record = static_cast<cpu_state_record *>(fw.config_table(cpu_state_table_guid));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->entry_cpsr, processor.cpsr);
  EXPECT_EQ(record->exit_cpsr, processor.cpsr);
  auto *memreserve = static_cast<const uint8_t *>(fw.config_table(memreserve_table_guid));
  ASSERT_NE(memreserve, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(memreserve, memreserve + 16), std::vector<uint8_t>(16, 0));

  // Every table the loader added is a record the kernel reads with its
  // data cache off.
  for (uint32_t i = 0; i < fw.table.number_of_table_entries; ++i) {
    const efi_configuration_table &table = fw.table.configuration_table[i];
    if (table.vendor_table == firmware_tree.data()) {
      continue;
    }
    const kernel_record *listed = nullptr;
    for (uint32_t r = 0; r < published_kernel_records.count; ++r) {
      if (published_kernel_records.records[r].address == table.vendor_table) {
        listed = &published_kernel_records.records[r];
      }
    }
    ASSERT_NE(listed, nullptr) << "table " << i << " is not cleaned before the hand-over";
    EXPECT_EQ(listed->size, fw.pool_blocks().at(table.vendor_table).size) << "table " << i;
    EXPECT_TRUE(data_cache.kernel_sees(table.vendor_table, listed->size)) << "table " << i;
  }

  EXPECT_TRUE(fw.virtual_map());
  const std::string console = fw.console_text();
  char placed[100];
  std::snprintf(placed, sizeof(placed),
                "EFI stub: DEBUG: image addr == 0x%x, reserve_addr == 0x%x\r\n",
                h.kernel_destination, h.kernel_destination - 0x5000);
  EXPECT_NE(console.find(placed), std::string::npos) << console;
  EXPECT_NE(console.find("EFI stub: ERROR: Not supported by this build: TPM measurement\r\n"),
            std::string::npos)
      << "the options are measured, as far as this build can: " << console;
  EXPECT_NE(console.find("EFI stub: Using DTB from configuration table\r\n"
                         "EFI stub: Exiting boot services...\r\n"),
            std::string::npos)
      << console;
}

// This build loads no initial RAM disk; asked for none, it has nothing to
// say about it.
struct initrd_case {
  const char16_t *options;
  bool reported;
};

class UefiRoadInitrd : public UefiRoad, public ::testing::WithParamInterface<initrd_case> {};

TEST_P(UefiRoadInitrd, NoinitrdSilencesTheMissingInitialRamdisk) {
  const std::string missing = "EFI stub: ERROR: Not supported by this build: initial RAM disk\r\n";
  ASSERT_TRUE(boot(GetParam().options).handed) << fw.console_text();
  EXPECT_EQ(fw.console_text().find(missing) != std::string::npos, GetParam().reported)
      << fw.console_text();
}

INSTANTIATE_TEST_SUITE_P(Options, UefiRoadInitrd,
                         ::testing::Values(initrd_case{u"console=ttyAMA0", true},
                                           initrd_case{u"console=ttyAMA0 noinitrd", false},
                                           initrd_case{u"-- noinitrd", true}));

TEST(PendingInitialRamdisk, NoinitrdIsASilentSuccess) {
  for (uint8_t noinitrd : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(noinitrd));
    reset_loader_globals();
    fake::firmware fw;
    option_noinitrd = noinitrd;
    initrd_record *record = nullptr;
    EXPECT_EQ(load_initial_ramdisk(&fw.loaded_image, 0x10000000, 0x20000000, &record),
              noinitrd ? efi_success : efi_unsupported);
    EXPECT_EQ(fw.console_text().empty(), noinitrd == 1) << fw.console_text();
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_TRUE(fw.allocated_pages().empty());
  }
}

TEST_F(UefiRoad, NovamapFromTheCommandLine) {
  start result = boot(u"efi=novamap");
  ASSERT_TRUE(result.handed) << fw.console_text();
  EXPECT_FALSE(fw.virtual_map());
  EXPECT_EQ(fw.call_count("SetVirtualAddressMap"), 0u);
}

TEST_F(UefiRoad, ExitRefusedTwiceReturnsToTheFirmwareWithTheWindowGivenBack) {
  fw.on_call("ExitBootServices", 1, [this] { fw.change_map_key(); });
  fw.on_call("ExitBootServices", 2, [this] { fw.change_map_key(); });
  start result = boot(u"console=ttyAMA0");
  EXPECT_FALSE(result.handed);
  EXPECT_EQ(result.status, efi_load_error);
  EXPECT_TRUE(loader_pages().empty()) << "window and tree given back";
  for (const auto &name : fw.call_names()) {
    EXPECT_EQ(name.find(" after "), std::string::npos) << name;
  }
  const std::string console = fw.console_text();
  EXPECT_EQ(console.substr(console.size() - std::strlen("Exiting boot services...\r\n")),
            "Exiting boot services...\r\n")
      << "nothing shown after the exit was attempted: " << console;
}

TEST_F(UefiRoad, ProcessorWithoutLpaeEndsTheBootWithTheWindowGivenBack) {
  processor.id_mmfr0 = 0x10201103;
  start result = boot(u"");
  EXPECT_EQ(result.status, efi_unsupported);
  EXPECT_TRUE(loader_pages().empty());
  EXPECT_EQ(fw.config_table(cpu_state_table_guid), nullptr);
  EXPECT_EQ(fw.call_count("ExitBootServices"), 0u);
}

TEST_F(UefiRoad, TheRequestedGraphicsModeIsSetAndDescribedForTheKernel) {
  fake::graphics_output gop(
      fw,
      {fake::mode_of(1024, 768, pixel_blue_green_red_reserved_8bit_per_color, 0x7d000000),
       fake::mode_of(800, 600, pixel_blue_green_red_reserved_8bit_per_color, 0x7e000000)},
      0, true);
  start result = boot(u"console=ttyAMA0 video=efifb:mode=1");
  ASSERT_TRUE(result.handed) << fw.console_text();
  EXPECT_EQ(gop.set_modes, std::vector<uint32_t>{1});
  auto *info = static_cast<const display_info *>(fw.config_table(display_info_table_guid));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->width, 800);
  EXPECT_EQ(info->frame_buffer_base_low, 0x7e000000u);
  EXPECT_EQ(info->display_flags, display_flag_filled);
  EXPECT_TRUE(data_cache.kernel_sees(info, sizeof(*info))) << "written but not cleaned";
}

}  // namespace
