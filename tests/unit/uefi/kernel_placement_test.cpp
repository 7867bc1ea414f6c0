// The kernel's window: 32 MiB from 0x3000 above a 2 MiB-aligned base, cut
// out of a 34 MiB first fit, with the kernel 0x8000 above the base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "uefi/kernel_placement.h"

namespace {

constexpr uint32_t MiB = 0x100000;
constexpr uint32_t unset = 0xdeadbeef;

efi_memory_descriptor free_range(uint64_t start, uint64_t pages) {
  efi_memory_descriptor d{};
  d.type = efi_conventional_memory;
  d.physical_start = start;
  d.number_of_pages = pages;
  return d;
}

struct placement {
  efi_status status;
  uint32_t destination = unset, alloc_size = unset, reserve_addr = unset, reserve_size = unset;
};

placement place(fake::firmware &fw) {
  placement p;
  p.status = place_kernel_image(&p.destination, &p.alloc_size, &p.reserve_addr, &p.reserve_size,
                                &fw.loaded_image, fw.image_handle);
  return p;
}

class KernelPlacement : public ::testing::Test {
protected:
  void SetUp() override {
    reset_loader_globals();
    reset_machine();
  }
};

TEST_F(KernelPlacement, WindowFromWhereTheFreeMemoryStarts) {
  struct placement_case {
    uint32_t alloc;
    uint32_t kernel_base;
    uint32_t head_pages, tail_pages;
    bool moved_up;
  };
  const placement_case cases[] = {
      // On a 2 MiB boundary: 3 pages before the window go back.
      {0x40000000, 0x40000000, 3, (2 * MiB - 0x3000) / 0x1000, false},
      // Exactly 0x3000 above: the window starts at the block.
      {0x40003000, 0x40000000, 0, 2 * MiB / 0x1000, false},
      // 0x1000 above: the base lies below the block, the window does not.
      {0x40001000, 0x40000000, 2, (2 * MiB - 0x2000) / 0x1000, false},
      // 0x4000 above: up to the next boundary.
      {0x40004000, 0x40200000, 511, 1, true},
      // Just below a boundary: a 4-page head to the next one.
      {0x401FF000, 0x40200000, 4, 508, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "block at 0x" << c.alloc);
    fake::firmware fw;
    console_log_level = console_level_debug;
    fw.use_scripted_memory_map({free_range(c.alloc, 34 * MiB / 0x1000)});
    placement p = place(fw);
    ASSERT_EQ(p.status, efi_success);
    EXPECT_EQ(p.destination, c.kernel_base + 0x8000);
    EXPECT_EQ(p.alloc_size, 0u);
    EXPECT_EQ(p.reserve_addr, c.kernel_base + 0x3000);
    EXPECT_EQ(p.reserve_size, 32 * MiB);

    std::vector<fake::page_call> expected = {
        {"AllocatePages", efi_allocate_address, efi_loader_data, c.alloc, 34 * MiB / 0x1000}};
    if (c.head_pages != 0) {
      expected.push_back({"FreePages", {}, {}, c.alloc, c.head_pages});
    }
    expected.push_back({"FreePages", {}, {}, c.kernel_base + 0x3000 + 32 * MiB, c.tail_pages});
    ASSERT_EQ(fw.page_calls().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(fw.page_calls()[i].service, expected[i].service);
      EXPECT_EQ(fw.page_calls()[i].address, expected[i].address) << i;
      EXPECT_EQ(fw.page_calls()[i].pages, expected[i].pages) << i;
    }

    char debug[120];
    std::snprintf(debug, sizeof(debug),
                  "EFI stub: DEBUG: image addr == 0x%x, reserve_addr == 0x%x\r\n",
                  c.kernel_base + 0x8000, c.kernel_base + 0x3000);
    char moved[120];
    std::snprintf(moved, sizeof(moved),
                  "EFI stub: Free memory starts at 0x%x, setting kernel_base to 0x%x\r\n",
                  c.alloc, c.kernel_base);
    EXPECT_EQ(fw.console_text(), (c.moved_up ? std::string(moved) : "") + debug);
  }
}

TEST_F(KernelPlacement, NoBlockIsTheFirstFitsStatusWithNothingStored) {
  fake::firmware fw;
  fw.use_scripted_memory_map({free_range(0x40000000, 34 * MiB / 0x1000 - 1)});
  placement p = place(fw);
  EXPECT_EQ(p.status, efi_not_found);
  EXPECT_EQ(p.destination, unset);
  EXPECT_EQ(p.alloc_size, unset);
  EXPECT_EQ(p.reserve_addr, unset);
  EXPECT_EQ(p.reserve_size, unset);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");

  fw.fail_call("GetMemoryMap", fw.call_count("GetMemoryMap") + 1, efi_device_error);
  EXPECT_EQ(place(fw).status, efi_load_error) << "no map, no block";
}

// The unpacker has 32 MiB - 20 KiB from the kernel's address to the end of
// the window; a kernel that needs more would overwrite what lies beyond.
TEST_F(KernelPlacement, KernelThatCannotFitItsWindowIsRefusedFirst) {
  const uint32_t room = 32 * MiB - 0x5000;
  for (uint32_t size : {room, room + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    fake::firmware fw;
    fw.use_scripted_memory_map({free_range(0x40000000, 0x10000)});
    set_unpacked_kernel_size(size);
    placement p = place(fw);
    if (size == room) {
      EXPECT_EQ(p.status, efi_success);
      continue;
    }
    EXPECT_EQ(p.status, efi_load_error);
    EXPECT_EQ(p.destination, unset);
    EXPECT_TRUE(fw.page_calls().empty());
    EXPECT_EQ(fw.call_count("GetMemoryMap"), 0u) << "refused before anything is asked for";
    char message[160];
    std::snprintf(message, sizeof(message),
                  "EFI stub: ERROR: The kernel unpacks to %u bytes, more than the %u bytes of "
                  "its window.\r\n",
                  size, room);
    EXPECT_EQ(fw.console_text(), message);
  }
}

}  // namespace
