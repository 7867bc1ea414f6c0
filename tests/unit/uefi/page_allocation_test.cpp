// Whole pages below a highest address, freed by size, and the first fit
// over the firmware's memory map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/page_allocation.h"

namespace {

// Attribute bit that makes allocate_pages_first_fit pass over a range although its type is free
// memory.
constexpr uint64_t hot_pluggable = 0x100000;
// Put into the result variable before a call. It is not page-aligned, so no successful allocation
// can produce it, and finding it afterwards means that nothing was stored.
constexpr uint32_t no_address = 0xdeadbeef;

// The length is in 4 KiB pages, not bytes: 0x100 pages are 1 MiB and 0x1000 pages are 16 MiB.
efi_memory_descriptor range(uint32_t type, uint64_t start, uint64_t pages,
                            uint64_t attribute = 0) {
  efi_memory_descriptor d{};
  d.type = type;
  d.physical_start = start;
  d.number_of_pages = pages;
  d.attribute = attribute;
  return d;
}

efi_memory_descriptor free_range(uint64_t start, uint64_t pages, uint64_t attribute = 0) {
  return range(efi_conventional_memory, start, pages, attribute);
}

// Keeps only the AllocatePages entries of the page log, in call order, so that index 0 is the
// first candidate tried whatever other page calls were made.
std::vector<fake::page_call> allocations(const fake::firmware &fw) {
  std::vector<fake::page_call> calls;
  for (const auto &call : fw.page_calls()) {
    if (call.service == "AllocatePages") {
      calls.push_back(call);
    }
  }
  return calls;
}

// The limit names the last byte that may be used, and only whole pages below it count. With
// 0x20000000 or 0x20000FFE the page at 0x20000000 does not fit completely, so the firmware is
// given 0x1FFFFFFF. 0x1FFFFF and 0xFFF already are the last byte of a page and pass unchanged.
TEST(AllocatePagesBelow, EveryByteAtOrBelowTheHighestAddress) {
  struct limit_case {
    uint32_t highest, passed;
  };
  const limit_case cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF}, {0x20000000, 0x1FFFFFFF}, {0x1FFFFF, 0x1FFFFF},
      {0x20000FFE, 0x1FFFFFFF}, {0xFFF, 0xFFF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "highest 0x" << c.highest);
    fake::firmware fw;
    uint32_t address = no_address;
    // The request is logged even though it fails, so one call shows both the arguments and that
    // the result variable is left alone.
    fw.fail_call("AllocatePages", 1, efi_out_of_resources);
    EXPECT_EQ(allocate_pages_below(0x3001, &address, c.highest), efi_out_of_resources);
    ASSERT_EQ(fw.page_calls().size(), 1u);
    const fake::page_call &call = fw.page_calls()[0];
    EXPECT_EQ(call.type, efi_allocate_max_address);
    EXPECT_EQ(call.memory_type, efi_loader_data);
    EXPECT_EQ(call.address, c.passed);
    // 0x3001 bytes are three full pages and one byte, which takes a fourth page.
    EXPECT_EQ(call.pages, 4u);
    EXPECT_EQ(address, no_address) << "nothing stored on failure";
  }
}

TEST(AllocatePagesBelow, GivesTheFirmwaresPagesAndItsStatus) {
  fake::firmware fw;
  uint32_t address = no_address;
  ASSERT_EQ(allocate_pages_below(0x2000, &address, 0xFFFFFFFF), efi_success);
  ASSERT_EQ(fw.allocated_pages().size(), 1u);
  EXPECT_EQ(fw.allocated_pages()[0].start, address);
  EXPECT_EQ(fw.allocated_pages()[0].pages, 2u);
  EXPECT_EQ(fw.allocated_pages()[0].type, efi_loader_data);

  // Calls are counted from the creation of the fake, so number 2 is the next one after the success
  // above.
  fw.fail_call("AllocatePages", 2, efi_not_found);
  EXPECT_EQ(allocate_pages_below(0x1000, &address, 0xFFFFFFFF), efi_not_found)
      << "unchanged, so that callers can tell why";
}

// Below the end of the first page no page fits; the limit would otherwise
// round to "anywhere". A size that gives no page would "succeed" with
// nothing.
TEST(AllocatePagesBelow, RefusesWithoutAFirmwareCall) {
  struct refusal_case {
    uint32_t size, highest;
    efi_status status;
  };
  // 0xFFE is one short of 0xFFF, the last byte of the first page and the lowest limit that still
  // reaches the firmware. 0xFFFFF001 rounds up to 0x100000000, which is 0 in 32 bits.
  const refusal_case cases[] = {
      {0x1000, 0, efi_out_of_resources},      {0x1000, 0x7FF, efi_out_of_resources},
      {0x1000, 0xFFE, efi_out_of_resources},  {0, 0xFFFFFFFF, efi_invalid_parameter},
      {0xFFFFF001, 0xFFFFFFFF, efi_invalid_parameter},
      {0xFFFFFFFF, 0xFFFFFFFF, efi_invalid_parameter},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "size 0x" << c.size << ", highest 0x"
                                    << c.highest);
    fake::firmware fw;
    uint32_t address = no_address;
    EXPECT_EQ(allocate_pages_below(c.size, &address, c.highest), c.status);
    EXPECT_TRUE(fw.calls().empty());
    EXPECT_EQ(address, no_address);
  }
}

// 4 GiB are 0x100000 pages, a byte count that no longer fits in 32 bits. The largest size that can
// be rounded up is therefore 0xFFFFF000, or 0xFFFFF pages.
TEST(AllocatePagesBelow, LargestSizeIsAllPagesButOne) {
  fake::firmware fw;
  uint32_t address;
  // Refusing the call means that the fake need not provide nearly 4 GiB; only the logged page
  // count matters here.
  fw.fail_call("AllocatePages", 1, efi_out_of_resources);
  allocate_pages_below(largest_page_allocation, &address, 0xFFFFFFFF);
  ASSERT_EQ(fw.page_calls().size(), 1u);
  EXPECT_EQ(fw.page_calls()[0].pages, 0xFFFFFu);
}

// Freeing has to round just as allocating does, or the last page of an uneven size would stay
// allocated. 0x1001 bytes free two pages, and size 0 makes no firmware call.
TEST(FreePagesForSize, RoundsUpAndIgnoresSizeZero) {
  fake::firmware fw;
  free_pages_for_size(0, 0x40000000);
  EXPECT_TRUE(fw.calls().empty());
  for (uint32_t size : {1u, 0x1000u, 0x1001u}) {
    free_pages_for_size(size, 0x40000000);
  }
  ASSERT_EQ(fw.page_calls().size(), 3u);
  EXPECT_EQ(fw.page_calls()[0].pages, 1u);
  EXPECT_EQ(fw.page_calls()[1].pages, 1u);
  EXPECT_EQ(fw.page_calls()[2].pages, 2u);
  EXPECT_EQ(fw.page_calls()[2].address, 0x40000000u);
}

struct first_fit_case {
  const char *what;
  std::vector<efi_memory_descriptor> map;
  uint32_t size, alignment, lowest;
  efi_status status;
  uint32_t address;  // when found
};

// A candidate is the higher of the range's start and the lowest address, rounded up to the
// alignment. It is taken if the pages fit below both the range's end and 4 GiB; otherwise the walk
// goes on to the next range in the map's order.
TEST(AllocatePagesFirstFit, PlacementOverMemoryMaps) {
  constexpr uint32_t MiB = 0x100000;
  // Lowest address 0x40012345 with 2 MiB alignment gives 0x40200000. A range of 2 MiB from
  // 0x40201000 rounds up to 0x40400000, where only one page is left before its end at 0x40401000,
  // so the next range is used. For the huge page count, a 64-bit end computed as start plus bytes
  // would wrap to 0x3F001000, below the start, and the range would wrongly look too short.
  const first_fit_case cases[] = {
      {"the firmware's order, not the lowest address",
       {free_range(0x80000000, 0x1000), free_range(0x40000000, 0x1000)}, 4 * MiB, 0x1000, 0,
       efi_success, 0x80000000},
      {"a range ending below the lowest address is passed over",
       {free_range(0x40000000, 0x100), free_range(0x60000000, 0x100)}, 0x1000, 0x1000,
       0x50000000, efi_success, 0x60000000},
      {"used from the lowest address on, rounded up to the alignment",
       {free_range(0x40000000, 0x1000)}, MiB, 2 * MiB, 0x40012345, efi_success, 0x40200000},
      {"exactly the pages, aligned", {free_range(0x40200000, 0x200)}, 2 * MiB, 2 * MiB, 0,
       efi_success, 0x40200000},
      {"exactly the pages, but not aligned",
       {free_range(0x40201000, 0x200), free_range(0x50000000, 0x400)}, 2 * MiB, 2 * MiB, 0,
       efi_success, 0x50000000},
      {"one page short", {free_range(0x40000000, 0x1FF)}, 2 * MiB, 0x1000, 0, efi_not_found, 0},
      {"the size rounds up to whole pages", {free_range(0x40000000, 2)}, 0x1001, 0x1000, 0,
       efi_success, 0x40000000},
      {"other memory types are never used",
       {range(efi_boot_services_data, 0x40000000, 0x10000),
        range(efi_loader_data, 0x50000000, 0x10000),
        range(efi_runtime_services_data, 0x60000000, 0x10000)},
       0x1000, 0x1000, 0, efi_not_found, 0},
      {"hot-pluggable memory is never used",
       {free_range(0x40000000, 0x10000, hot_pluggable), free_range(0x70000000, 0x10)}, 0x1000,
       0x1000, 0, efi_success, 0x70000000},
      {"memory at or above 4 GiB cannot be handed back",
       {free_range(0x100000000, 0x10000), free_range(0x180000000, 0x10000),
        free_range(0x40000000, 0x10)},
       0x1000, 0x1000, 0, efi_success, 0x40000000},
      {"nor an allocation that would end above 4 GiB",
       {free_range(0xFFF00000, 0x10000), free_range(0x40000000, 0x1000)}, 2 * MiB, 0x1000, 0,
       efi_success, 0x40000000},
      {"an allocation that ends exactly at 4 GiB", {free_range(0xFFE00000, 0x200)}, 2 * MiB,
       0x1000, 0, efi_success, 0xFFE00000},
      {"a page count that no machine has does not wrap the range's end",
       {free_range(0x40001000, 0xFFFFFFFFFFFFF000), free_range(0x60000000, 0x10)}, 0x1000,
       0x1000, 0, efi_success, 0x40001000},
      {"rounding up to the alignment must not wrap",
       {free_range(0xFFFFFFFFFFFF0000, 0x10), free_range(0x40000000, 0x10)}, 0x1000,
       0x200000, 0, efi_success, 0x40000000},
      {"RAM from address 0", {free_range(0, 0x100)}, 0x1000, 0x1000, 0, efi_success, 0},
      {"an empty map", {}, 0x1000, 0x1000, 0, efi_not_found, 0},
      {"alignment 0 counts as a page", {free_range(0x40001000, 1)}, 0x1000, 0, 0, efi_success,
       0x40001000},
      {"alignment 1 counts as a page", {free_range(0x40001000, 1)}, 0x1000, 1, 0, efi_success,
       0x40001000},
      {"an alignment that is no power of two", {free_range(0x40000000, 0x100)}, 0x1000, 0x3000,
       0, efi_invalid_parameter, 0},
      {"size 0", {free_range(0x40000000, 0x100)}, 0, 0x1000, 0, efi_invalid_parameter, 0},
      {"a size that rounds to no page", {free_range(0x40000000, 0x100)}, 0xFFFFF001, 0x1000, 0,
       efi_invalid_parameter, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    fw.use_scripted_memory_map(c.map);
    uint32_t address = no_address;
    EXPECT_EQ(allocate_pages_first_fit(c.size, c.alignment, &address, c.lowest), c.status);
    // Address 0 is a valid result, as the row with RAM from address 0 shows, so only the status
    // tells success from failure.
    EXPECT_EQ(address, c.status == efi_success ? c.address : no_address);
    EXPECT_TRUE(fw.pool_blocks().empty()) << "the private map is given back";
    auto calls = allocations(fw);
    // Success takes exactly one request, for a fixed address, because the place is chosen from the
    // map and not by the firmware. Where nothing fits or the arguments are refused, AllocatePages
    // is not called at all.
    if (c.status == efi_success) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].type, efi_allocate_address);
      EXPECT_EQ(calls[0].memory_type, efi_loader_data);
      EXPECT_EQ(calls[0].address, c.address);
      EXPECT_EQ(calls[0].pages, pages_for_size(c.size));
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(AllocatePagesFirstFit, RefusedCandidateMovesOnToTheNextRange) {
  fake::firmware fw;
  fw.use_scripted_memory_map({free_range(0x40000000, 0x1000), free_range(0x50000000, 0x1000),
                              free_range(0x60000000, 0x1000)});
  fw.fail_call("AllocatePages", 1, efi_not_found);
  uint32_t address;
  // The lowest address lies in the middle of the first range, which runs from 0x40000000 to
  // 0x41000000, so the first candidate is 0x40800000. After its refusal the 8 MiB behind it are
  // not searched further.
  ASSERT_EQ(allocate_pages_first_fit(0x2000, 0x1000, &address, 0x40800000), efi_success);
  EXPECT_EQ(address, 0x50000000u);
  auto calls = allocations(fw);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].address, 0x40800000u) << "one candidate a range, no other place in it";
  EXPECT_EQ(calls[1].address, 0x50000000u);
}

// The firmware's refusals are not passed on: once the map is exhausted the answer is
// efi_not_found, even though both calls failed with efi_out_of_resources. The map's pool block has
// to be freed on this path too.
TEST(AllocatePagesFirstFit, EveryCandidateRefusedIsNotFound) {
  fake::firmware fw;
  fw.use_scripted_memory_map({free_range(0x40000000, 0x1000), free_range(0x50000000, 0x1000)});
  fw.fail_call("AllocatePages", 1, efi_out_of_resources);
  fw.fail_call("AllocatePages", 2, efi_out_of_resources);
  uint32_t address = no_address;
  EXPECT_EQ(allocate_pages_first_fit(0x1000, 0x1000, &address, 0), efi_not_found);
  EXPECT_EQ(address, no_address);
  EXPECT_EQ(allocations(fw).size(), 2u);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST(AllocatePagesFirstFit, WalksDescriptorsByTheFirmwaresSize) {
  fake::firmware fw;
  // The firmware decides how far apart descriptors lie, and 64 bytes is more than the structure
  // takes. Stepping by the structure's own size would read the second descriptor from the wrong
  // offset.
  fw.descriptor_size = 64;
  // The first range has a type that may not be used, so success depends on finding the second one.
  fw.use_scripted_memory_map({range(efi_loader_code, 0x40000000, 0x10),
                              free_range(0x48000000, 0x10)});
  uint32_t address;
  ASSERT_EQ(allocate_pages_first_fit(0x1000, 0x1000, &address, 0), efi_success);
  EXPECT_EQ(address, 0x48000000u);
}

TEST(AllocatePagesFirstFit, MapFailureIsItsStatus) {
  fake::firmware fw;
  fw.fail_call("AllocatePool", 1, efi_out_of_resources);
  uint32_t address = no_address;
  EXPECT_EQ(allocate_pages_first_fit(0x1000, 0x1000, &address, 0), efi_out_of_resources);
  // The planned AllocatePool failure applied to the first call only, so this time the descriptor
  // size of 0 is what stops the function.
  fw.descriptor_size = 0;
  EXPECT_EQ(allocate_pages_first_fit(0x1000, 0x1000, &address, 0), efi_load_error)
      << "a map that cannot be walked";
  EXPECT_EQ(address, no_address);
  EXPECT_TRUE(fw.page_calls().empty());
}

}  // namespace
