// Reading the firmware's memory map into a block of the loader's own, private
// or published for the kernel, and refusing maps that cannot be walked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/memory_map.h"

namespace {

constexpr uint32_t header_size = sizeof(memory_map_buffer);

// Asks with a size of 0 and no buffer, so the firmware can just report the size it needs. The
// status is ignored because this call is expected to fail.
uint32_t reported_map_size(fake::firmware &fw) {
  uint32_t size = 0, key, desc_size, version;
  fw.boot.get_memory_map(&size, nullptr, &key, &desc_size, &version);
  return size;
}

TEST(FetchMemoryMap, BlockHoldsTheMapWithRoomForThirtyTwoMore) {
  for (bool publish : {false, true}) {
    SCOPED_TRACE(publish ? "published" : "private");
    fake::firmware fw;
    fw.descriptor_size = 56;
    fw.descriptor_version = 3;
    fw.grow_memory_map(4);
    const uint32_t reported = reported_map_size(fw);
    memory_map_buffer *map = nullptr;
    ASSERT_EQ(fetch_memory_map(&map, publish), efi_success);
    ASSERT_EQ(fw.pool_blocks().count(map), 1u);
    const fake::pool_block &block = fw.pool_blocks().at(map);
    EXPECT_EQ(block.type, publish ? efi_acpi_reclaim_memory : efi_loader_data);
    // The spare room is 32 descriptors of the firmware's size, here 32 * 56 = 1792 bytes.
    // Allocating the block can itself add entries to the map, so a block of exactly the reported
    // size could be too small.
    EXPECT_EQ(block.size, reported + 32 * 56 + header_size);
    EXPECT_EQ(map->buff_size, reported + 32 * 56);
    // The map's length and the buffer's length are kept apart: the spare room belongs to the
    // second alone.
    EXPECT_EQ(map->map_size, reported) << "what the firmware wrote";
    EXPECT_EQ(map->desc_size, 56u);
    EXPECT_EQ(map->desc_ver, 3u);
    EXPECT_EQ(map->map_key, fw.map_key());
    auto *first = reinterpret_cast<efi_memory_descriptor *>(memory_map_descriptors(map));
    EXPECT_EQ(first->physical_start, fw.arena_start());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0u);
    EXPECT_EQ(fw.config_table(boot_memory_map_table_guid), publish ? map : nullptr);
  }
}

TEST(FetchMemoryMap, PublishedBeforeTheMapIsRead) {
  fake::firmware fw;
  memory_map_buffer *map;
  ASSERT_EQ(fetch_memory_map(&map, true), efi_success);
  // Installing a table may change the memory map and so its key. Reading the map last makes the
  // stored key match the map that includes the registration.
  EXPECT_EQ(fw.call_names(), (std::vector<std::string>{"GetMemoryMap", "AllocatePool",
                                                       "InstallConfigurationTable",
                                                       "GetMemoryMap"}));
  EXPECT_EQ(map->map_key, fw.map_key()) << "the key of the map after the registration";
}

TEST(FetchMemoryMap, FailuresLeaveNothingBehind) {
  struct failure_case {
    const char *what;
    const char *service;
    uint32_t nth;
    efi_status fault;
    efi_status result;
    bool published_only;
    uint32_t pool_allocations;
  };
  // Success from the sizing call is an error too, since no map fits in 0 bytes. The last column
  // counts calls, so the refused allocation is 1 as well. A failure of the second GetMemoryMap
  // comes when the block exists and may be published, and both have to be undone.
  const failure_case cases[] = {
      {"sizing call answers success", "GetMemoryMap", 1, efi_success, efi_load_error, false, 0},
      {"sizing call answers an error", "GetMemoryMap", 1, efi_device_error, efi_load_error, false,
       0},
      {"no pool", "AllocatePool", 1, efi_out_of_resources, efi_out_of_resources, false, 1},
      {"table not installed", "InstallConfigurationTable", 1, efi_out_of_resources,
       efi_out_of_resources, true, 1},
      {"the map not read", "GetMemoryMap", 2, efi_device_error, efi_device_error, false, 1},
  };
  for (const auto &c : cases) {
    for (bool publish : {false, true}) {
      // A private fetch does not install a table, so this fault would never strike.
      if (c.published_only && !publish) {
        continue;
      }
      SCOPED_TRACE(std::string(c.what) + (publish ? ", published" : ", private"));
      fake::firmware fw;
      fw.fail_call(c.service, c.nth, c.fault);
      memory_map_buffer *map = nullptr;
      EXPECT_EQ(fetch_memory_map(&map, publish), c.result);
      EXPECT_EQ(map, nullptr) << "nothing stored";
      EXPECT_EQ(fw.call_count("AllocatePool"), c.pool_allocations);
      EXPECT_TRUE(fw.pool_blocks().empty());
      EXPECT_EQ(fw.config_table(boot_memory_map_table_guid), nullptr);
    }
  }
}

// A descriptor size that is 0, smaller than a descriptor or breaks the
// alignment of its 64-bit fields would make the loader divide by zero or
// read past a descriptor: such a map is refused, whenever the firmware
// reports it.
TEST(FetchMemoryMap, RefusesDescriptorSizesThatCannotBeWalked) {
  // A descriptor takes 40 bytes: 0, 24 and 36 are too small, and 44 is large enough but not a
  // multiple of 8.
  for (uint32_t bad : {0u, 24u, 36u, 44u}) {
    for (uint32_t reported_by_call : {1u, 2u}) {
      SCOPED_TRACE("descriptor size " + std::to_string(bad) + " from call " +
                   std::to_string(reported_by_call));
      fake::firmware fw;
      if (reported_by_call == 1) {
        fw.descriptor_size = bad;
      } else {
        // The sizing call still reports a good size, and the bad one appears when the map is read.
        // The block is already allocated and published by then, so the refusal has to take back
        // both.
        fw.on_call("GetMemoryMap", 2, [&fw, bad] { fw.descriptor_size = bad; });
      }
      memory_map_buffer *map = nullptr;
      EXPECT_EQ(fetch_memory_map(&map, true), efi_load_error);
      EXPECT_EQ(map, nullptr);
      EXPECT_TRUE(fw.pool_blocks().empty());
      EXPECT_EQ(fw.config_table(boot_memory_map_table_guid), nullptr);
      EXPECT_EQ(fw.call_count("AllocatePool"), reported_by_call == 1 ? 0u : 1u);
    }
  }
}

TEST(MemoryMapIsWalkable, DescriptorSizeAndLength) {
  struct walk_case {
    uint32_t desc_size, map_size, buff_size;
    bool walkable;
  };
  // The descriptor size must be at least 40 and a multiple of 8, which 32 and 52 fail in turn. A
  // map shorter than its buffer is fine, as with 480 of 960, but 968 bytes cannot lie in 960.
  const walk_case cases[] = {
      {40, 400, 400, true}, {48, 480, 960, true}, {0, 0, 960, false},
      {32, 320, 960, false}, {52, 520, 960, false}, {48, 968, 960, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "descriptor size " << c.desc_size << ", " << c.map_size
                                    << " of " << c.buff_size << " bytes");
    memory_map_buffer map{c.map_size, c.desc_size, 1, 1, c.buff_size, 0};
    EXPECT_EQ(memory_map_is_walkable(&map), c.walkable);
  }
}

}  // namespace
