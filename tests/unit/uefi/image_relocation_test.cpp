// Copying an image into new pages: at the preferred address, else at a
// first fit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/image_relocation.h"

namespace {

// Checks relocate_image, which copies an image into newly allocated pages and updates the caller's
// address. The fake firmware hands out pages from a 1 MiB arena, so a test can ask for an exact
// place in it, make the first request fail to force the search, or ask for more than it holds. The
// loader's globals are reset before each test.
class ImageRelocation : public ::testing::Test {
protected:
  void SetUp() override { reset_loader_globals(); }
};

// Addresses are 32 bits wide here, so casting one back to a pointer works for memory below 4 GiB.
uint32_t address_of(const void *p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

std::vector<uint8_t> image_bytes(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return bytes;
}

TEST_F(ImageRelocation, CopiedToThePreferredAddress) {
  fake::firmware fw(1u << 20);
  std::vector<uint8_t> image = image_bytes(0x1800);
  uint32_t address = address_of(image.data());
  const uint32_t preferred = static_cast<uint32_t>(fw.arena_start()) + 0x10000;
  // The image has 0x1800 bytes but asks for 0x3000 in memory, so three pages are expected where
  // the bytes alone would need two.
  ASSERT_EQ(relocate_image(&address, 0x1800, 0x3000, preferred, 0x1000, 0), efi_success);
  EXPECT_EQ(address, preferred);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(preferred), image.data(), 0x1800), 0);
  ASSERT_EQ(fw.page_calls().size(), 1u);
  EXPECT_EQ(fw.page_calls()[0].pages, 3u);
}

TEST_F(ImageRelocation, ElseAtTheFirstFitAboveTheLowestAddress) {
  fake::firmware fw(1u << 20);
  std::vector<uint8_t> image = image_bytes(0x2000);
  uint32_t address = address_of(image.data());
  const uint32_t arena = static_cast<uint32_t>(fw.arena_start());
  fw.fail_call("AllocatePages", 1, efi_not_found);
  // The preferred address is refused, and the arena's free pages below the lowest address are
  // passed over.
  ASSERT_EQ(relocate_image(&address, 0x2000, 0x2000, arena, 0x1000, arena + 0x40000),
            efi_success);
  EXPECT_EQ(address, arena + 0x40000);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(address), image.data(), 0x2000), 0);
  EXPECT_EQ(image, image_bytes(0x2000)) << "the old image stays as it was";
}

TEST_F(ImageRelocation, NoPlaceAtAllIsTheFirstFitsStatus) {
  fake::firmware fw(1u << 20);
  std::vector<uint8_t> image = image_bytes(0x1000);
  uint32_t address = address_of(image.data());
  // 2 MiB cannot fit into the arena, so both attempts fail and the address keeps its old value.
  EXPECT_EQ(relocate_image(&address, 0x1000, 2u << 20, 0, 0x1000, 0), efi_not_found);
  EXPECT_EQ(address, address_of(image.data()));
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

TEST_F(ImageRelocation, ArgumentsThatMakeNoSenseAllocateNothing) {
  fake::firmware fw(1u << 20);
  uint32_t address = 0x40000000;
  EXPECT_EQ(relocate_image(nullptr, 0x1000, 0x1000, 0, 0x1000, 0), efi_invalid_parameter);
  EXPECT_EQ(relocate_image(&address, 0, 0x1000, 0, 0x1000, 0), efi_invalid_parameter);
  EXPECT_EQ(relocate_image(&address, 0x1001, 0x1000, 0, 0x1000, 0), efi_invalid_parameter);
  // Rounding 0xFFFFF001 up to whole pages gives 0x100000000, which wraps to 0 in 32 bits.
  EXPECT_EQ(relocate_image(&address, 0x1000, 0xFFFFF001, 0, 0x1000, 0), efi_invalid_parameter);
  EXPECT_TRUE(fw.calls().empty());
  EXPECT_EQ(address, 0x40000000u);
}

}  // namespace
