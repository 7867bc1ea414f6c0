/*
 * Feeds tables of masks, formats and modes to the helpers that judge graphics modes, and checks
 * their answers without any firmware. The tests climb from single masks to bits per pixel, then to
 * usable formats and guarded copies, and end with matching a request and ranking two modes, where
 * those bits decide depth and ties. Mode records come from mode() and requests from resolution().
 * Apart from the two mask constants the tests share no state, so their order does not matter.
 */
#include "uefi/graphics_modes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Red takes 5 bits from bit 11, green 6 from bit 5 and blue 5 from bit 0. The highest bit is 15,
// so a pixel counts 16 bits.
constexpr efi_pixel_bitmask rgb565{0xf800, 0x07e0, 0x001f, 0};
constexpr efi_pixel_bitmask rgbx8888{0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};

efi_graphics_output_mode_information mode(uint32_t width, uint32_t height, uint32_t format,
                                          efi_pixel_bitmask masks = {}) {
  return {0, width, height, format, masks, width};
}

TEST(GraphicsModes, MaskToPositionSize) {
  struct mask_case {
    uint32_t mask;
    uint8_t position, size;
  };
  // Position is the lowest set bit and size the span up to the highest: 0xf800 has bits 11 to 15,
  // which gives 11 and 5. In 0x1001 bits 0 and 12 give size 13, although two bits are set.
  const mask_case cases[] = {
      {0, 0, 0},          {0x07e0, 5, 6},  {0xf800, 11, 5}, {0x001f, 0, 5},
      {0xff000000, 24, 8}, {0x80000000, 31, 1}, {1, 0, 1},  {0xffffffff, 0, 32},
      {0x1001, 0, 13},    // the hole counts
  };
  for (const mask_case &c : cases) {
    // Values no case expects, so that an output left unwritten, say for the zero mask, fails the
    // comparison.
    uint8_t position = 0xee, size = 0xee;
    mask_to_position_size(c.mask, &position, &size);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(size, c.size) << std::hex << c.mask;
  }
}

TEST(GraphicsModes, PixelBitsForFormat) {
  struct bits_case {
    uint32_t format;
    efi_pixel_bitmask masks;
    uint8_t bits;
  };
  // A format other than bit masks counts 32 bits whatever its masks say. For bit masks the answer
  // is the span of the joined masks: 0x0ff0 and 0x00ff make 0x0fff, 12 bits, where adding the
  // sizes would give 16; 0x00ff0000 alone gives 8, not 24.
  const bits_case cases[] = {
      {pixel_red_green_blue_reserved_8bit_per_color, rgb565, 32},
      {pixel_blue_green_red_reserved_8bit_per_color, {}, 32},
      {pixel_blt_only, {}, 32},
      {0x80000000, {}, 32},
      {pixel_bit_mask, rgb565, 16},
      {pixel_bit_mask, rgbx8888, 32},
      {pixel_bit_mask, {}, 0},
      {pixel_bit_mask, {0xf000, 0, 0x000f, 0}, 16},     // a gap between the colours
      {pixel_bit_mask, {0x0ff0, 0x00ff, 0, 0}, 12},     // overlapping masks
      {pixel_bit_mask, {0, 0, 0, 0x00ff0000}, 8},
  };
  for (const bits_case &c : cases) {
    EXPECT_EQ(pixel_bits_for_format(c.format, c.masks), c.bits) << "format " << c.format;
  }
}

TEST(GraphicsModes, OnlyTheThreeLinearFormatsAreUsable) {
  for (uint32_t format : {0u, 1u, 2u}) {
    EXPECT_TRUE(is_usable_pixel_format(format)) << format;
  }
  // A negative value as a signed number is no format either.
  for (uint32_t format : {3u, 4u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu}) {
    EXPECT_FALSE(is_usable_pixel_format(format)) << std::hex << format;
  }
}

TEST(GraphicsModes, InformationShorterThanTheStructureIsNoAnswer) {
  const efi_graphics_output_mode_information source = mode(800, 600, 1, rgb565);
  // Zeroed first, so the width still being 0 below shows that the refused copies wrote nothing.
  efi_graphics_output_mode_information copy{};
  EXPECT_FALSE(copy_mode_information(nullptr, sizeof(source), &copy));
  EXPECT_FALSE(copy_mode_information(&source, sizeof(source) - 1, &copy));
  EXPECT_FALSE(copy_mode_information(&source, 0, &copy));
  EXPECT_EQ(copy.horizontal_resolution, 0u) << "nothing copied";
  ASSERT_TRUE(copy_mode_information(&source, sizeof(source), &copy));
  EXPECT_EQ(std::memcmp(&copy, &source, sizeof(source)), 0);
  // A newer firmware's larger block: the known part is taken.
  std::vector<uint8_t> larger(64, 0x11);
  std::memcpy(larger.data(), &source, sizeof(source));
  copy = {};
  EXPECT_TRUE(copy_mode_information(
      reinterpret_cast<const efi_graphics_output_mode_information *>(larger.data()), 64, &copy));
  EXPECT_EQ(std::memcmp(&copy, &source, sizeof(source)), 0);
}

// Format -1 and depth 0 put no condition on the mode.
display_mode_request_record resolution(uint32_t width, uint32_t height, int32_t format = -1,
                                       uint8_t depth = 0) {
  return {display_request_kind::resolution, width, height, format, depth};
}

TEST(GraphicsModes, ResolutionRequestMatches) {
  struct match_case {
    display_mode_request_record request;
    efi_graphics_output_mode_information mode;
    bool matches;
  };
  const match_case cases[] = {
      {resolution(800, 600), mode(800, 600, 1), true},
      {resolution(800, 600), mode(800, 601, 1), false},
      {resolution(800, 600), mode(600, 800, 1), false},
      {resolution(800, 600), mode(800, 600, pixel_bit_mask, rgb565), true},
      {resolution(800, 600, 1), mode(800, 600, 1), true},
      {resolution(800, 600, 0), mode(800, 600, 1), false},
      // "rgb" names format 0, never bit-mask pixels of the same layout.
      {resolution(800, 600, 0), mode(800, 600, 0), true},
      {resolution(800, 600, 0), mode(800, 600, pixel_bit_mask, rgbx8888), false},
      {resolution(800, 600, -1, 32), mode(800, 600, 0), true},
      {resolution(800, 600, -1, 32), mode(800, 600, 1), true},
      {resolution(800, 600, -1, 32), mode(800, 600, pixel_bit_mask, rgbx8888), true},
      {resolution(800, 600, -1, 32), mode(800, 600, pixel_bit_mask, rgb565), false},
      {resolution(800, 600, -1, 16), mode(800, 600, pixel_bit_mask, rgb565), true},
      {resolution(800, 600, -1, 16), mode(800, 600, 1), false},
  };
  for (const match_case &c : cases) {
    EXPECT_EQ(mode_matches_request(c.request, c.mode), c.matches)
        << c.request.mode_or_width << "x" << c.request.height << " format "
        << c.request.pixel_format << " depth " << +c.request.depth << " against "
        << c.mode.horizontal_resolution << "x" << c.mode.vertical_resolution << " format "
        << c.mode.pixel_format;
  }
}

TEST(GraphicsModes, AutoPrefersTheLargerAreaThenMoreBits) {
  // The area to beat is 1024 * 768 = 786432 at 32 bits. 1280 by 720 gives 921600 and wins with 16
  // bits; 768 by 1024 ties on both counts and must lose, so the first of equal modes stays.
  const auto current = mode(1024, 768, 1);
  EXPECT_TRUE(beats_best_mode(mode(1280, 720, pixel_bit_mask, rgb565), current))
      << "a larger area wins even with fewer bits";
  EXPECT_FALSE(beats_best_mode(mode(800, 600, 1), current));
  EXPECT_FALSE(beats_best_mode(mode(768, 1024, 0), current)) << "a full tie keeps the best";
  EXPECT_TRUE(beats_best_mode(mode(1024, 768, 1), mode(768, 1024, pixel_bit_mask, rgb565)))
      << "an equal area with more bits";
  EXPECT_FALSE(beats_best_mode(mode(1024, 768, pixel_bit_mask, rgb565), current));
}

}  // namespace
