// The end of the UEFI road: the kernel's tree, the final memory map, the
// exit from boot services with its one retry, the runtime virtual map and
// the hand-over; and what is given back, and what may still be called,
// when any of it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/fdt_fixtures.h"
#include "tests/unit/uefi/tree_step_doubles.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "uefi/cpu_state.h"
#include "uefi/efi/config_tables.h"
#include "uefi/hand_over.h"
#include "uefi/kernel_tree.h"
#include "uefi/memory_map.h"

namespace {

constexpr uint32_t kernel_destination = 0x40208000;
// Bit 63 of a descriptor's attributes says that runtime services use the region after the exit.
// The tests pick regions by this bit and not by type, since code and data regions both carry it.
constexpr uint64_t runtime = 0x8000000000000000;
constexpr const char *exiting = "EFI stub: Exiting boot services...\r\n";
constexpr const char *final_failure =
    "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n";

efi_memory_descriptor runtime_region(uint64_t start, uint64_t pages,
                                     uint32_t type = efi_runtime_services_data) {
  efi_memory_descriptor d{};
  d.type = type;
  d.physical_start = start;
  d.number_of_pages = pages;
  d.attribute = runtime | 0xf;
  return d;
}

// A hand-over either returns a status, which is the failure path, or throws handed_over in place
// of starting a kernel. In the second case status keeps its default, so look at handed first.
struct outcome {
  efi_status status = efi_success;
  std::optional<handed_over> handed;
};

// One boot's end on its own fake firmware, which lists three runtime
// regions; the processor state at entry is recorded, as the boot sequence
// does first.
struct road {
  // Globals and doubles are reset first, and the entry state is recorded before the hand-over,
  // which later adds the exit words to the same record. Options or processor values that a test
  // wants must therefore be set after construction, or the reset would undo them.
  road() {
    reset_loader_globals();
    reset_machine();
    tree_steps = tree_step_script{};
    // 0x10 pages end at 0x7C010000, so the next region follows after a gap of 0x3000. The third is
    // 2 MiB long and 2 MiB aligned. The virtual addresses expected further down depend on these
    // shapes.
    fw.add_memory_descriptor(runtime_region(0x7C000000, 0x10, efi_runtime_services_code));
    fw.add_memory_descriptor(runtime_region(0x7C013000, 0x2));
    fw.add_memory_descriptor(runtime_region(0x7E000000, 0x200));
    check_cpu_and_record_entry_state();
    fw.clear_console();
  }

  outcome hand_over(const char *command_line = "console=ttyAMA0") {
    // The callee takes a writable string, so the text is copied with its terminating zero.
    line.assign(command_line, command_line + std::strlen(command_line) + 1);
    outcome result;
    try {
      result.status = build_tree_and_hand_over(fw.image_handle, &fw.loaded_image,
                                               kernel_destination, line.data());
    } catch (const handed_over &h) {
      result.handed = h;
    }
    return result;
  }

  memory_map_buffer *published_map() const {
    return static_cast<memory_map_buffer *>(fw.config_table(boot_memory_map_table_guid));
  }

  // Calls that a firmware which shut its boot services down, in part or
  // wholly, would not have served.
  std::vector<std::string> calls_after_exit() const {
    std::vector<std::string> out;
    for (const auto &name : fw.call_names()) {
      if (name.find(" after ") != std::string::npos) {
        out.push_back(name);
      }
    }
    return out;
  }

  // What the console showed once the tree's construction began.
  std::string console_after_the_exit_message() const {
    std::string text = fw.console_text();
    size_t at = text.find(exiting);
    // Without the message the whole text is returned, so what an earlier stop printed is still
    // compared.
    return at == std::string::npos ? text : text.substr(at + std::strlen(exiting));
  }

  // Pages the loader holds (the runtime regions are the firmware's).
  std::vector<fake::page_range> loader_pages() const {
    return fw.allocated_pages(efi_loader_data);
  }

  fake::firmware fw;
  std::vector<char> line;
};

std::vector<efi_memory_descriptor> descriptors_of(memory_map_buffer *map) {
  std::vector<efi_memory_descriptor> out;
  // Steps by the map's own desc_size, 48 or 64 in these tests, not by the size of the structure,
  // and copies out the known head of each entry. An incomplete entry at the end is skipped.
  // desc_size must not be 0, or the offset would not advance.
  for (uint32_t offset = 0; offset + map->desc_size <= map->map_size; offset += map->desc_size) {
    efi_memory_descriptor d;
    std::memcpy(&d, memory_map_descriptors(map) + offset, sizeof(d));
    out.push_back(d);
  }
  return out;
}

std::vector<efi_memory_descriptor> runtime_descriptors_of(memory_map_buffer *map) {
  std::vector<efi_memory_descriptor> out;
  for (const auto &d : descriptors_of(map)) {
    if (d.attribute & runtime) {
      out.push_back(d);
    }
  }
  return out;
}

class HandOver : public ::testing::Test, protected road {};

TEST_F(HandOver, HandsTheKernelItsTreeAfterTheExit) {
  // Set after the entry state was recorded, so finding it in exit_cpsr shows that the register was
  // read on the way out.
  processor.cpsr = 0x600001d3 | 0x100;
  outcome result = hand_over("console=ttyAMA0 root=/dev/vda");
  ASSERT_TRUE(result.handed) << fw.console_text();
  const handed_over &h = *result.handed;
  EXPECT_EQ(h.kernel_destination, kernel_destination);
  ASSERT_EQ(fdt_check_header(h.tree), 0);
  EXPECT_EQ(h.tree_size, fdt_totalsize(h.tree));
  // The 30 bytes are 29 characters and the terminating zero, which belongs to the property.
  EXPECT_EQ(string_property(h.tree, "/chosen", "bootargs"),
            std::string("console=ttyAMA0 root=/dev/vda", 30));

  memory_map_buffer *map = published_map();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(fw.pool_blocks().at(map).type, efi_acpi_reclaim_memory);
  // The descriptors start 24 bytes into the block, behind its header, and the kernel is pointed at
  // them and not at the block.
  EXPECT_EQ(number_property(h.tree, "/chosen", "varko,uefi-mmap-start", 8),
            reinterpret_cast<uintptr_t>(map) + 24);
  EXPECT_EQ(number_property(h.tree, "/chosen", "varko,uefi-mmap-size", 4), map->map_size);
  EXPECT_EQ(number_property(h.tree, "/chosen", "varko,uefi-mmap-desc-size", 4), map->desc_size);
  EXPECT_EQ(number_property(h.tree, "/chosen", "varko,uefi-mmap-desc-ver", 4), map->desc_ver);
  EXPECT_EQ(map->map_key, fw.map_key()) << "the map whose key was accepted";

  auto *record = static_cast<cpu_state_record *>(fw.config_table(cpu_state_table_guid));
  EXPECT_EQ(record->exit_cpsr, processor.cpsr);
  EXPECT_EQ(record->exit_control, processor.sctlr);

  EXPECT_TRUE(fw.boot_services_exited());
  EXPECT_EQ(calls_after_exit(), std::vector<std::string>{});
  std::vector<std::string> names = fw.call_names();
  auto exit = std::find(names.begin(), names.end(), "ExitBootServices");
  // The list from the exit to its end must hold exactly these three entries: a boot service called
  // here would no longer exist.
  EXPECT_EQ(std::vector<std::string>(exit, names.end()),
            (std::vector<std::string>{"ExitBootServices", "SetVirtualAddressMap",
                                      "uefi_handoff_entry"}));
  EXPECT_EQ(fw.call_count("FreePool"), 0u) << "nothing freed: all of it is the kernel's now";
  EXPECT_EQ(fw.call_count("FreePages"), 0u);
  EXPECT_EQ(console_after_the_exit_message(), "");
}

// The kernel starts with the data cache off: what it reads of the
// published records must be in memory, as last written, including what
// was written after the exit.
TEST(HandOverCacheClean, PublishedRecordsReachMemoryAsLastWritten) {
  struct clean_case {
    const char *what;
    std::function<void(fake::firmware &)> arrange;
  };
  // The rows differ in what is written late: a refusal marks descriptors after the exit, a stale
  // key has the map read again, and without a virtual map the runtime regions still get their
  // addresses.
  const clean_case cases[] = {
      {"a plain hand-over", [](fake::firmware &) {}},
      {"a refused virtual map, marked in the map after the exit",
       [](fake::firmware &fw) { fw.fail_call("SetVirtualAddressMap", 1, efi_unsupported); }},
      {"a stale key, the map read again",
       [](fake::firmware &fw) {
         fw.on_call("ExitBootServices", 1,
                    [&fw] { fw.add_memory_descriptor(runtime_region(0x7F000000, 1)); });
       }},
      {"no virtual map", [](fake::firmware &) { option_novamap = 1; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Made before arrange runs, since its constructor resets the options and the machine and would
    // undo the row.
    road r;
    processor.cpsr = 0x600001d3 | 0x100;
    c.arrange(r.fw);
    ASSERT_TRUE(r.hand_over().handed) << r.fw.console_text();
    memory_map_buffer *map = r.published_map();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(data_cache.kernel_sees(map, r.fw.pool_blocks().at(map).size))
        << "the whole map block";
    auto *record = static_cast<cpu_state_record *>(r.fw.config_table(cpu_state_table_guid));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->exit_cpsr, processor.cpsr);
    EXPECT_TRUE(data_cache.kernel_sees(record, sizeof(*record))) << "with its exit words";
    EXPECT_TRUE(data_cache.pending.empty()) << "every clean completed by a barrier";
  }
}

TEST_F(HandOver, VirtualMapOfTheRuntimeRegionsInTheFinalMapsOwnShape) {
  // The map given to SetVirtualAddressMap is packed with the final map's
  // descriptor size, which need not be the one of the earlier probe.
  fw.on_call("GetMemoryMap", 2, [this] {
    fw.descriptor_size = 64;
    fw.descriptor_version = 2;
  });
  outcome result = hand_over();
  ASSERT_TRUE(result.handed) << fw.console_text();
  memory_map_buffer *map = published_map();
  ASSERT_EQ(map->desc_size, 64u);
  const auto &call = fw.virtual_map();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->descriptor_size, 64u);
  EXPECT_EQ(call->descriptor_version, 2u);
  EXPECT_EQ(call->map_size, 3 * 64u);

  std::vector<efi_memory_descriptor> published = runtime_descriptors_of(map);
  ASSERT_EQ(published.size(), 3u);
  // Addresses are handed out from 0x20000000. The second region keeps its physical distance of
  // 0x13000 from the first and ends at 0x20015000. The third, 2 MiB long and aligned, starts at
  // the next 2 MiB boundary, 0x20200000.
  const uint64_t expected[] = {0x20000000, 0x20013000, 0x20200000};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(published[i].virtual_start, expected[i]) << "the published map shows them";
    efi_memory_descriptor copy;
    std::memcpy(&copy, call->descriptors.data() + i * 64, sizeof(copy));
    EXPECT_EQ(copy.physical_start, published[i].physical_start);
    EXPECT_EQ(copy.virtual_start, expected[i]);
  }
}

TEST_F(HandOver, NoVirtualMapWithNovamap) {
  option_novamap = 1;
  outcome result = hand_over();
  ASSERT_TRUE(result.handed) << fw.console_text();
  EXPECT_EQ(fw.call_count("SetVirtualAddressMap"), 0u);
  EXPECT_EQ(fw.call_count("AllocatePool"), 2u)
      << "the processor record and the final map, no runtime copy";
  // With this option the regions are published with virtual address equal to physical.
  for (const auto &d : runtime_descriptors_of(published_map())) {
    EXPECT_EQ(d.virtual_start, d.physical_start);
  }
}

TEST_F(HandOver, RefusedVirtualMapLeavesTheRegionsUnmappedAndBootsOn) {
  fw.fail_call("SetVirtualAddressMap", 1, efi_unsupported);
  outcome result = hand_over();
  ASSERT_TRUE(result.handed);
  std::vector<efi_memory_descriptor> published = runtime_descriptors_of(published_map());
  ASSERT_EQ(published.size(), 3u);
  // All ones marks a runtime region as not mapped. The mark can be set only after the firmware has
  // refused, so after the exit; the loop below checks that other regions do not get it.
  for (const auto &d : published) {
    EXPECT_EQ(d.virtual_start, ~0ull);
  }
  for (const auto &d : descriptors_of(published_map())) {
    if (!(d.attribute & runtime)) {
      EXPECT_NE(d.virtual_start, ~0ull);
    }
  }
}

TEST(HandOverWithoutRuntimeRegions, VirtualMapOfNothing) {
  reset_loader_globals();
  reset_machine();
  // Set up by hand, because road would add runtime regions. The virtual map is still sent, with
  // size 0.
  fake::firmware fw;
  ASSERT_EQ(check_cpu_and_record_entry_state(), efi_success);
  char line[] = "";
  try {
    build_tree_and_hand_over(fw.image_handle, &fw.loaded_image, kernel_destination, line);
    FAIL() << "no hand-over: " << fw.console_text();
  } catch (const handed_over &) {
  }
  ASSERT_TRUE(fw.virtual_map());
  EXPECT_EQ(fw.virtual_map()->map_size, 0u);
}

TEST_F(HandOver, StaleKeyIsRetriedOnceOnTheSameBlock) {
  // The region appears during the first exit call, so the key the loader passed is out of date and
  // the firmware refuses it.
  fw.on_call("ExitBootServices", 1, [this] {
    fw.add_memory_descriptor(runtime_region(0x7F000000, 1));
  });
  outcome result = hand_over();
  ASSERT_TRUE(result.handed) << fw.console_text();
  EXPECT_EQ(fw.call_count("ExitBootServices"), 2u);
  // The retry must not allocate: the same block takes the second map, and the tree gets its new
  // size, as checked below.
  EXPECT_EQ(fw.call_count("AllocatePool"), 3u)
      << "the processor record, the runtime copy and the final map, once";
  memory_map_buffer *map = published_map();
  EXPECT_EQ(runtime_descriptors_of(map).size(), 4u) << "the second map";
  EXPECT_EQ(number_property(result.handed->tree, "/chosen", "varko,uefi-mmap-size", 4),
            map->map_size);
  // Three regions became 4, at 48 bytes each. Finding the first at 0x20000000 again shows that
  // addresses were not carried on from the first pass.
  EXPECT_EQ(fw.virtual_map()->map_size, 4 * 48u) << "counted afresh, from the base again";
  efi_memory_descriptor first;
  std::memcpy(&first, fw.virtual_map()->descriptors.data(), sizeof(first));
  EXPECT_EQ(first.virtual_start, 0x20000000u);
  EXPECT_EQ(calls_after_exit(), std::vector<std::string>{});
}

// After a refused ExitBootServices the firmware may have shut down part of
// its boot services: the loader then calls only the memory services, so it
// frees what it took but prints nothing and withdraws no table.
TEST(HandOverRefused, SecondRefusalFailsTheExitAndCallsOnlyMemoryServices) {
  struct refusal_case {
    const char *what;
    std::function<void(fake::firmware &)> arrange;
    uint32_t exit_calls;
  };
  // Another error than a stale key gets no retry. The last two rows fail between the attempts, so
  // ExitBootServices is called once: 33 more descriptors do not fit the 32 spare places, and a
  // descriptor size of 0 leaves no way to step through the map.
  const refusal_case cases[] = {
      {"two stale keys",
       [](fake::firmware &fw) {
         fw.on_call("ExitBootServices", 1, [&fw] { fw.change_map_key(); });
         fw.on_call("ExitBootServices", 2, [&fw] { fw.change_map_key(); });
       },
       2},
      {"another error than a stale key",
       [](fake::firmware &fw) { fw.fail_call("ExitBootServices", 1, efi_device_error); }, 1},
      {"a map grown beyond its spare room before the retry",
       [](fake::firmware &fw) {
         fw.on_call("ExitBootServices", 1, [&fw] { fw.grow_memory_map(33); });
       },
       1},
      {"a retried map that cannot be walked",
       [](fake::firmware &fw) {
         fw.on_call("ExitBootServices", 1, [&fw] {
           fw.change_map_key();
           fw.descriptor_size = 0;
         });
       },
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    road r;
    c.arrange(r.fw);
    // This count already includes the processor record from the constructor; the one block more at
    // the end is the final map.
    const size_t pool_before = r.fw.pool_blocks().size();
    outcome result = r.hand_over();
    EXPECT_FALSE(result.handed);
    EXPECT_EQ(result.status, efi_load_error);
    EXPECT_EQ(r.fw.call_count("ExitBootServices"), c.exit_calls);
    EXPECT_EQ(r.console_after_the_exit_message(), "") << "no console after an exit attempt";
    EXPECT_EQ(r.calls_after_exit(), std::vector<std::string>{});
    EXPECT_TRUE(r.loader_pages().empty()) << "the tree's pages given back";
    memory_map_buffer *map = r.published_map();
    // Withdrawing the table would take a boot service other than the memory ones, and a block that
    // is still published must not be freed.
    ASSERT_NE(map, nullptr) << "the final map stays published";
    EXPECT_EQ(r.fw.pool_blocks().count(map), 1u) << "and allocated";
    EXPECT_EQ(r.fw.pool_blocks().size(), pool_before + 1) << "the runtime copy given back";
  }
}

TEST_F(HandOver, MapGrownWithinItsSpareRoomIsRetriedInPlace) {
  // Growth by 31 leaves one 48-byte place of the 32 unused, so the second map fits the block it
  // already has.
  fw.on_call("ExitBootServices", 1, [this] { fw.grow_memory_map(31); });
  outcome result = hand_over();
  ASSERT_TRUE(result.handed) << fw.console_text();
  EXPECT_EQ(fw.call_count("ExitBootServices"), 2u);
  EXPECT_EQ(published_map()->map_size, published_map()->buff_size - 48)
      << "31 of the 32 spare descriptors used";
}

TEST_F(HandOver, CallbackFailureOnTheFirstMapWithdrawsIt) {
  // Runtime regions that appear after the probe: their copies would pass
  // the end of the buffer sized by it.
  fw.on_call("GetMemoryMap", 2, [this] {
    for (uint32_t i = 0; i < 12; ++i) {
      fw.add_memory_descriptor(runtime_region(0x70000000 + i * 0x10000, 1));
    }
  });
  const size_t pool_before = fw.pool_blocks().size();
  outcome result = hand_over();
  EXPECT_FALSE(result.handed);
  EXPECT_EQ(result.status, efi_load_error);
  EXPECT_EQ(fw.call_count("ExitBootServices"), 0u);
  EXPECT_EQ(console_after_the_exit_message(),
            std::string("EFI stub: ERROR: Exit boot services failed.\r\n") + final_failure);
  EXPECT_EQ(published_map(), nullptr);
  EXPECT_EQ(fw.pool_blocks().size(), pool_before) << "map and runtime copy given back";
  EXPECT_TRUE(loader_pages().empty());
}

TEST(HandOverFailures, RuntimeMapFailuresReturnBeforeAnythingIsTaken) {
  struct failure_case {
    const char *service;
    efi_status fault, result;
  };
  // A failed map read turns into efi_load_error, while a failed allocation keeps its own status;
  // the printed text is the same.
  const failure_case cases[] = {
      {"GetMemoryMap", efi_device_error, efi_load_error},
      {"AllocatePool", efi_out_of_resources, efi_out_of_resources},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.service);
    road r;
    // Building the road already made firmware calls, the processor record's allocation among them,
    // so the fault is set on the next call.
    r.fw.fail_call(c.service, r.fw.call_count(c.service) + 1, c.fault);
    outcome result = r.hand_over();
    EXPECT_EQ(result.status, c.result);
    EXPECT_EQ(r.fw.console_text(),
              std::string("EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n") +
                  final_failure);
    EXPECT_TRUE(r.fw.page_calls().empty());
    EXPECT_EQ(r.fw.call_count("FreePool"), 0u);
  }
}

TEST(HandOverFailures, TreeFailuresGiveBackTheFileButNeverTheFirmwaresTree) {
  std::vector<uint8_t> huge = larger_than_a_kernel_tree();
  struct tree_case {
    const char *what;
    std::vector<uint8_t> firmware_tree;
    std::function<void(fake::firmware &)> arrange;
    // FreePages calls expected: none if the tree got no pages, 1 for the new tree alone, 2 when a
    // loaded file is freed as well.
    uint32_t frees;
    const char *messages;
  };
  const tree_case cases[] = {
      {"no pages for the tree", board_tree(),
       [](fake::firmware &fw) { fw.fail_call("AllocatePages", 1, efi_out_of_resources); }, 0,
       "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n"},
      {"a file's tree that cannot be built", board_tree(),
       [](fake::firmware &) {
         tree_steps.dtb_status = efi_success;
         tree_steps.dtb_file = board_tree();
         // The file ends eight bytes before the size given in its header, which makes it a
         // truncated tree.
         tree_steps.dtb_file.resize(tree_steps.dtb_file.size() - 8);
       },
       2,
       "EFI stub: ERROR: Truncated device tree! foo!\r\n"
       "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
      {"a firmware's tree too large for the kernel's", huge, [](fake::firmware &) {}, 1,
       "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    road r;
    // The firmware's table points at this copy; comparing it with the row afterwards reveals a
    // write to it.
    std::vector<uint8_t> firmware_tree = c.firmware_tree;
    r.fw.add_config_table(efi_dtb_table_guid, firmware_tree.data());
    c.arrange(r.fw);
    const size_t pool_before = r.fw.pool_blocks().size();
    outcome result = r.hand_over();
    EXPECT_EQ(result.status, efi_load_error);
    EXPECT_EQ(r.console_after_the_exit_message(), std::string(c.messages) + final_failure);
    EXPECT_TRUE(r.loader_pages().empty()) << "tree and file given back";
    EXPECT_EQ(r.fw.call_count("FreePages"), c.frees);
    EXPECT_EQ(r.fw.pool_blocks().size(), pool_before) << "runtime copy given back";
    EXPECT_EQ(firmware_tree, c.firmware_tree) << "the firmware's tree is left alone";
  }
}

TEST_F(HandOver, DtbFileThatCannotBeRead) {
  tree_steps.dtb_status = efi_device_error;
  const size_t pool_before = fw.pool_blocks().size();
  outcome result = hand_over("dtb=board.dtb");
  EXPECT_EQ(result.status, efi_load_error);
  // This compares the whole console text, so the exit message must not have been printed yet when
  // the file fails to load.
  EXPECT_EQ(fw.console_text(),
            std::string("EFI stub: ERROR: Failed to load device tree!\r\n") + final_failure);
  EXPECT_EQ(fw.pool_blocks().size(), pool_before);
  EXPECT_TRUE(loader_pages().empty());
}

TEST(HandOverPci, BusMastersStoppedBeforeTheFinalMapOnlyWhenAsked) {
  for (uint8_t asked : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(asked));
    road r;
    option_disable_early_pci_dma = asked;
    ASSERT_TRUE(r.hand_over().handed);
    std::vector<std::string> names = r.fw.call_names();
    auto stop = std::find(names.begin(), names.end(), "stop_pci_bridge_dma");
    EXPECT_EQ(stop != names.end(), asked == 1);
    if (asked) {
      // These four calls size the map, allocate its block, publish it and fill it. Publishing
      // comes before the last GetMemoryMap because installing a table can change the memory map,
      // and a change after that call would make the key stale.
      EXPECT_EQ(std::vector<std::string>(stop + 1, stop + 5),
                (std::vector<std::string>{"GetMemoryMap", "AllocatePool",
                                          "InstallConfigurationTable", "GetMemoryMap"}))
          << "right before the final map";
    }
  }
}

}  // namespace
