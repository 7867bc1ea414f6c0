// The whole UEFI road on the fake firmware, from the firmware's call of the
// entry point to the hand-over, with every step as the image has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_graphics_output.h"
#include "tests/unit/fake_firmware/fake_load_file2.h"
#include "tests/unit/fake_firmware/fake_rng.h"
#include "tests/unit/fake_firmware/fake_tcg2.h"
#include "tests/unit/fake_firmware/guarded_memory.h"
#include "tests/unit/uefi/fdt_fixtures.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "tests/unit/uefi/tpm_log_fixtures.h"
#include "uefi/boot_sequence.h"
#include "uefi/cpu_state.h"
#include "uefi/display_info.h"
#include "uefi/efi/config_tables.h"
#include "uefi/initial_ramdisk.h"
#include "uefi/kernel_placement.h"
#include "uefi/kernel_records.h"
#include "uefi/memory_map.h"
#include "uefi/random_seed.h"
#include "uefi/tpm_event_log.h"
#include "uefi/uefi_entry.h"

namespace {

// This is 0x2000000 bytes, or 0x2000 pages of 0x1000 bytes.
constexpr uint32_t window_size = 32u << 20;

// Look at handed first: after a hand-over the entry never returned a status, and status still
// holds its initial efi_success.
struct start {
  efi_status status = efi_success;
  std::optional<handed_over> handed;
};

class UefiRoad : public ::testing::Test {
protected:
  void SetUp() override {
    reset_loader_globals();
    reset_machine();
    // The region covers 0x10 pages, from 0x7C000000 up to 0x7C010000. Its type is not
    // efi_loader_data, so loader_pages leaves it out, and a test can expect that list to be empty
    // after a failed boot.
    efi_memory_descriptor runtime_code{};
    runtime_code.type = efi_runtime_services_code;
    runtime_code.physical_start = 0x7C000000;
    runtime_code.number_of_pages = 0x10;
    runtime_code.attribute = 0x8000000000000000 | 0xf;
    fw.add_memory_descriptor(runtime_code);
    // The configuration table keeps the raw pointer from data(), so the vector is a member that
    // outlives the boot, and it must not be resized once the table is added.
    firmware_tree = board_tree(nullptr, 2);
    fw.add_config_table(efi_dtb_table_guid, firmware_tree.data());
  }

  // A hand-over does not return to its caller. Here it shows up as a handed_over exception that
  // leaves uefi_image_entry, and the fake firmware's pages, pool and tables stay as they were at
  // that moment for the test to inspect. A boot that fails returns normally with its status.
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
  fake::rng rng{fw};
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

  EXPECT_NE(fw.config_table(random_seed_table_guid), nullptr);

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
  EXPECT_EQ(console.find("TPM"), std::string::npos) << "no TPM, nothing to say: " << console;
  EXPECT_EQ(console.find("measure"), std::string::npos) << console;
  EXPECT_NE(console.find("EFI stub: Using DTB from configuration table\r\n"
                         "EFI stub: Exiting boot services...\r\n"),
            std::string::npos)
      << console;
}

// With a TPM the options are measured before the firmware's log is
// copied, so the kernel's copy ends before their event; the copy is a
// record the kernel reads with its data cache off.
TEST_F(UefiRoad, WithATpmTheOptionsAreMeasuredAndTheLogPublished) {
  using namespace tpm_fixture;
  fake::tcg2 tcg2(fw);
  bytes log = spec_id_header({sha256});
  const bytes last = event2(0, 8, {sha256}, bytes(4, 1));
  append(log, last);
  fake::guarded_bytes log_memory(log);
  tcg2.logs[efi_tcg2_event_log_format_tcg_2] = {efi_success, log_memory.address(),
                                                 log_memory.end() - last.size()};

  start result = boot(u"console=ttyAMA0");
  ASSERT_TRUE(result.handed) << fw.console_text();

  ASSERT_EQ(tcg2.measurements.size(), 1u);
  EXPECT_EQ(tcg2.measurements[0].data,
            reinterpret_cast<uintptr_t>(fw.loaded_image.load_options));
  EXPECT_EQ(tcg2.measurements[0].length, fw.loaded_image.load_options_size);
  const std::vector<std::string> calls = fw.call_names();
  EXPECT_LT(std::find(calls.begin(), calls.end(), "HashLogExtendEvent"),
            std::find(calls.begin(), calls.end(), "GetEventLog"));
  auto *record = static_cast<const uint8_t *>(fw.config_table(tpm_log_table_guid));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(bytes(record + 9, record + 9 + log.size()), log);
  bool listed = false;
  for (uint32_t r = 0; r < published_kernel_records.count; ++r) {
    listed = listed || published_kernel_records.records[r].address == record;
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(data_cache.kernel_sees(record, 12 + log.size()));
  EXPECT_EQ(fw.console_text().find("TPM"), std::string::npos) << fw.console_text();
}

// The firmware's disk reaches the kernel unless "noinitrd" says otherwise
// (and "--" hides the option from the loader): published, listed for the
// clean before the hand-over, cleaned itself, below the limit that the
// kernel's place sets.
struct initrd_case {
  const char16_t *options;
  bool published;
};

class UefiRoadInitrd : public UefiRoad, public ::testing::WithParamInterface<initrd_case> {};

TEST_P(UefiRoadInitrd, ProviderDiskUnlessNoinitrd) {
  const std::vector<uint8_t> disk(0x11000, 0x5a);
  fake::load_file2_provider provider(fw, fake::initrd_media_path_bytes(), disk);
  start result = boot(GetParam().options);
  ASSERT_TRUE(result.handed) << fw.console_text();
  const std::string console = fw.console_text();
  auto *record = static_cast<const initrd_record *>(fw.config_table(varko_efi_initrd_media_guid));
  if (!GetParam().published) {
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(console.find("initrd"), std::string::npos) << console;
    EXPECT_TRUE(provider.calls.empty());
    return;
  }
  ASSERT_NE(record, nullptr);
  EXPECT_NE(console.find("EFI stub: Loaded initrd from VARKO_EFI_INITRD_MEDIA_GUID device "
                         "path\r\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(record->size, disk.size());
  const auto *bytes = reinterpret_cast<const uint8_t *>(uintptr_t{record->base});
  EXPECT_TRUE(data_cache.kernel_sees(bytes, record->size));
  EXPECT_TRUE(data_cache.kernel_sees(record, sizeof(*record)));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + record->size), disk);
  const uint64_t limit = (result.handed->kernel_destination & 0xFFC00000) + 0x20000000ull;
  EXPECT_LE(record->base + uint64_t{record->size}, limit);
}

// In the last case noinitrd stands behind "--", so the loader does not take it as its own option
// and the message still appears.
INSTANTIATE_TEST_SUITE_P(Options, UefiRoadInitrd,
                         ::testing::Values(initrd_case{u"console=ttyAMA0", true},
                                           initrd_case{u"console=ttyAMA0 noinitrd", false},
                                           initrd_case{u"-- noinitrd", true}));

// Without a provider the files of "initrd=" are the disk; where the
// image's device has no file system, the boot goes on without one, after
// the files' own message.
TEST_F(UefiRoad, InitrdOptionWithoutAFileSystem) {
  start result = boot(u"console=ttyAMA0 initrd=\\a.img");
  ASSERT_TRUE(result.handed) << fw.console_text();
  EXPECT_EQ(fw.config_table(varko_efi_initrd_media_guid), nullptr);
  const std::string console = fw.console_text();
  EXPECT_NE(console.find("EFI stub: ERROR: Failed to handle fs_proto\r\n"), std::string::npos)
      << console;
  EXPECT_EQ(console.find("Failed to load initrd"), std::string::npos) << console;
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
