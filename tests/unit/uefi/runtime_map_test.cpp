// The virtual addresses of the runtime regions and their copies for
// SetVirtualAddressMap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/runtime_map.h"

namespace {

// Attribute bit that makes a descriptor a runtime region, whatever its type says.
constexpr uint64_t runtime = 0x8000000000000000;
constexpr uint64_t KiB = 0x400, MiB = 0x100000;
// All ones, the virtual address that mark_runtime_regions_unmapped gives to runtime regions.
constexpr uint64_t unmapped = ~0ull;

// The globals are reset before each test because a setting such as option_novamap would otherwise
// carry over into the next one.
class RuntimeMap : public ::testing::Test {
protected:
  void SetUp() override { reset_loader_globals(); }
};

// Descriptors packed desc_size apart, 8-byte aligned.
struct descriptor_array {
  uint32_t desc_size;
  uint32_t count;
  std::vector<uint64_t> storage;

  // Members are initialised in the order of their declaration, so count is set before storage uses
  // it. The elements are 64-bit words to give the descriptors their alignment, and the extra one
  // covers a remainder of the division and an empty list. The fill pattern stays in the bytes
  // between the end of a structure and the next descriptor.
  descriptor_array(uint32_t size, const std::vector<efi_memory_descriptor> &descriptors)
      : desc_size(size),
        count(static_cast<uint32_t>(descriptors.size())),
        storage(count * size / 8 + 1, 0x5a5a5a5a5a5a5a5a) {
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(bytes() + i * size, &descriptors[i], sizeof(efi_memory_descriptor));
    }
  }
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(storage.data()); }
  uint32_t map_size() const { return count * desc_size; }
  // Refers into the array itself, so a test sees the virtual addresses that the tested function
  // wrote in place.
  efi_memory_descriptor &at(uint32_t i) {
    return *reinterpret_cast<efi_memory_descriptor *>(bytes() + i * desc_size);
  }
};

// The size should be a multiple of 4 KiB, since the division drops any remainder. 0x1111 marks a
// virtual address that nobody has assigned yet.
efi_memory_descriptor region(uint64_t start, uint64_t bytes, uint64_t attribute = runtime,
                             uint32_t type = efi_runtime_services_data) {
  efi_memory_descriptor d{};
  d.type = type;
  d.physical_start = start;
  d.number_of_pages = bytes / 0x1000;
  d.attribute = attribute;
  d.virtual_start = 0x1111;
  return d;
}

TEST_F(RuntimeMap, RegionsPackedAboveTheBaseKeepingTheirOffsets) {
  struct placement_case {
    efi_memory_descriptor d;
    uint64_t virtual_start;
  };
  // Each region starts where the one before left the base.
  const placement_case cases[] = {
      {region(0x7C00000 + 12 * KiB, 8 * KiB), 512 * MiB + 12 * KiB},
      {region(0x7D00000, 1 * MiB), 512 * MiB + 64 * KiB},
      {region(0x7E00000, 2 * MiB), 514 * MiB},
      {region(0x8200000 + 4 * KiB, 2 * MiB - 4 * KiB), 516 * MiB + 4 * KiB},
      // Next base 518 MiB; 2 MiB-aligned and large: kept on 2 MiB.
      {region(0x40000000, 4 * MiB), 518 * MiB},
      // A runtime region of code: its type does not matter, the attribute does.
      {region(0x41000000 + 0x1000, 0x1000, runtime | 0xf, efi_runtime_services_code),
       522 * MiB + 0x1000},
  };
  std::vector<efi_memory_descriptor> descriptors;
  for (const auto &c : cases) {
    descriptors.push_back(c.d);
  }
  descriptor_array map(48, descriptors);
  std::vector<uint8_t> copies(sizeof(cases) / sizeof(cases[0]) * 48);
  uint32_t count = 0;
  ASSERT_EQ(assign_runtime_virtual_addresses(map.bytes(), map.map_size(), 48, copies.data(),
                                             static_cast<uint32_t>(copies.size()), &count),
            efi_success);
  ASSERT_EQ(count, sizeof(cases) / sizeof(cases[0]));
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(map.at(i).virtual_start, cases[i].virtual_start) << std::hex << map.at(i).virtual_start;
    // Compares the full 48 bytes, so the fill bytes behind the structure have to be copied as
    // well.
    EXPECT_EQ(std::memcmp(copies.data() + i * 48, &map.at(i), 48), 0)
        << "the whole descriptor, VirtualStart included";
  }
}

TEST_F(RuntimeMap, OnlyRuntimeRegionsAreCopiedAndEveryRunStartsAfresh) {
  descriptor_array map(48, {region(0x40000000, 0x10000, 0xf, efi_conventional_memory),
                            region(0x7C000000 + 0x3000, 0x2000),
                            region(0x41000000, 0x1000, 0xf, efi_boot_services_data)});
  std::vector<uint8_t> copies(3 * 48);
  // The second run has to give the same address as the first; a base that went on from the earlier
  // run would place the region higher.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Starts at a wrong value to show that the count is set and not added to.
    uint32_t count = 99;
    ASSERT_EQ(assign_runtime_virtual_addresses(map.bytes(), map.map_size(), 48, copies.data(),
                                               3 * 48, &count),
              efi_success);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(map.at(1).virtual_start, 512 * MiB + 0x3000);
    EXPECT_EQ(map.at(0).virtual_start, 0x1111u) << "not a runtime region";
    EXPECT_EQ(map.at(2).virtual_start, 0x1111u);
  }
}

// With option_novamap set nothing is copied, so a null buffer of size 0 is accepted and the count
// is 0. The map itself is still updated, each region's virtual address becoming its physical one.
TEST_F(RuntimeMap, WithoutAVirtualMapRegionsKeepTheirPhysicalAddresses) {
  option_novamap = 1;
  descriptor_array map(48, {region(0x7C000000 + 0x3000, 0x2000), region(0x7E000000, 2 * MiB)});
  uint32_t count = 99;
  ASSERT_EQ(assign_runtime_virtual_addresses(map.bytes(), map.map_size(), 48, nullptr, 0, &count),
            efi_success);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(map.at(0).virtual_start, 0x7C003000u);
  EXPECT_EQ(map.at(1).virtual_start, 0x7E000000u);
}

// The stated size of 120 bytes holds two descriptors of 56 and leaves 8 bytes over. The third does
// not fit, which is an error, but the count still tells how many copies were made.
TEST_F(RuntimeMap, CopiesNeverPassTheirBuffer) {
  descriptor_array map(56, {region(0x7C000000, 0x1000), region(0x7C100000, 0x1000),
                            region(0x7C200000, 0x1000)});
  std::vector<uint8_t> buffer(2 * 56 + 16, 0xee);
  uint32_t count = 0;
  EXPECT_EQ(assign_runtime_virtual_addresses(map.bytes(), map.map_size(), 56, buffer.data(),
                                             2 * 56 + 8, &count),
            efi_buffer_too_small);
  EXPECT_EQ(count, 2u) << "the copies that fitted";
  // Checks the 8 unused bytes within the stated size and another 8 behind it.
  for (size_t i = 2 * 56; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], 0xee) << "byte " << i << " written past the copies";
  }
}

TEST_F(RuntimeMap, PartialDescriptorAtTheEndIsNotRead) {
  descriptor_array map(48, {region(0x7C000000, 0x1000), region(0x7C100000, 0x1000)});
  std::vector<uint8_t> copies(2 * 48);
  uint32_t count = 0;
  // The map size is 88 bytes, one whole descriptor and 40 bytes of the next. Only full steps of 48
  // count, so the second region is neither copied nor given an address.
  ASSERT_EQ(assign_runtime_virtual_addresses(map.bytes(), 48 + 40, 48, copies.data(), 96, &count),
            efi_success);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(map.at(1).virtual_start, 0x1111u);
}

TEST_F(RuntimeMap, RefusedVirtualMapMarksRuntimeRegionsUnmapped) {
  // Room for a header of 24 bytes and three descriptors of 48, held in 64-bit words for alignment.
  std::vector<uint64_t> storage(1 + (24 + 3 * 48) / 8);
  auto *map = reinterpret_cast<memory_map_buffer *>(storage.data());
  *map = {3 * 48, 48, 1, 0, 3 * 48, 0};
  const efi_memory_descriptor descriptors[] = {
      region(0x7C000000, 0x1000), region(0x40000000, 0x1000, 0xf, efi_conventional_memory),
      region(0x7D000000, 0x1000)};
  for (int i = 0; i < 3; ++i) {
    std::memcpy(memory_map_descriptors(map) + i * 48, &descriptors[i], sizeof(descriptors[i]));
  }
  mark_runtime_regions_unmapped(map);
  auto at = [&](int i) {
    return reinterpret_cast<efi_memory_descriptor *>(memory_map_descriptors(map) + i * 48);
  };
  // Only the two regions with the runtime attribute change; the free memory between them keeps its
  // marker.
  EXPECT_EQ(at(0)->virtual_start, unmapped);
  EXPECT_EQ(at(1)->virtual_start, 0x1111u);
  EXPECT_EQ(at(2)->virtual_start, unmapped);
}

TEST_F(RuntimeMap, BufferAsLargeAsTheWholeMap) {
  fake::firmware fw;
  fw.grow_memory_map(5);
  uint32_t probe = 0, key, desc_size, version;
  // A probe with size 0 and no buffer makes the firmware report the size that the whole map needs.
  fw.boot.get_memory_map(&probe, nullptr, &key, &desc_size, &version);
  uint8_t *buffer = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(alloc_runtime_map_buffer(&buffer, &size), efi_success);
  // A buffer as large as the map has room for the copies even if every descriptor were a runtime
  // region.
  EXPECT_EQ(size, probe);
  ASSERT_EQ(fw.pool_blocks().count(buffer), 1u);
  EXPECT_EQ(fw.pool_blocks().at(buffer).size, probe);
  EXPECT_EQ(fw.pool_blocks().at(buffer).type, efi_loader_data);
}

TEST_F(RuntimeMap, BufferFailures) {
  struct failure_case {
    const char *service;
    efi_status fault, result;
  };
  // The size probe is expected to fail with "buffer too small", so even success is an error there.
  // Both wrong answers become efi_load_error, while a failed pool allocation keeps its own status.
  const failure_case cases[] = {
      {"GetMemoryMap", efi_success, efi_load_error},
      {"GetMemoryMap", efi_device_error, efi_load_error},
      {"AllocatePool", efi_out_of_resources, efi_out_of_resources},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.service);
    fake::firmware fw;
    fw.fail_call(c.service, 1, c.fault);
    uint8_t *buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(alloc_runtime_map_buffer(&buffer, &size), c.result);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(fw.pool_blocks().empty());
  }
}

}  // namespace
