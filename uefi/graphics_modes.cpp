#include "uefi/graphics_modes.h"

#include "boot/string_routines.h"

namespace {

constexpr uint8_t full_pixel_bits = 32;

// Bits from the lowest to the highest set bit of a non-zero value.
uint8_t bit_span(uint32_t value) {
  return static_cast<uint8_t>(32 - __builtin_clz(value) - __builtin_ctz(value));
}

uint32_t mode_area(const efi_graphics_output_mode_information &mode) {
  return mode.horizontal_resolution * mode.vertical_resolution;
}

uint8_t mode_bits(const efi_graphics_output_mode_information &mode) {
  return pixel_bits_for_format(mode.pixel_format, mode.pixel_information);
}

}  // namespace

bool is_usable_pixel_format(uint32_t pixel_format) {
  return pixel_format <= pixel_bit_mask;
}

uint8_t pixel_bits_for_format(uint32_t pixel_format, const efi_pixel_bitmask &pixel_information) {
  if (pixel_format != pixel_bit_mask) {
    return full_pixel_bits;
  }
  uint32_t all = pixel_information.red_mask | pixel_information.green_mask |
                 pixel_information.blue_mask | pixel_information.reserved_mask;
  return all == 0 ? 0 : bit_span(all);
}

void mask_to_position_size(uint32_t mask, uint8_t *position_out, uint8_t *size_out) {
  *position_out = mask == 0 ? 0 : static_cast<uint8_t>(__builtin_ctz(mask));
  *size_out = mask == 0 ? 0 : bit_span(mask);
}

bool copy_mode_information(const efi_graphics_output_mode_information *info, uint32_t size,
                           efi_graphics_output_mode_information *copy) {
  if (info == nullptr || size < sizeof(*info)) {
    return false;
  }
  memcpy(copy, info, sizeof(*info));
  return true;
}

bool mode_matches_request(const display_mode_request_record &request,
                          const efi_graphics_output_mode_information &mode) {
  return mode.horizontal_resolution == request.mode_or_width &&
         mode.vertical_resolution == request.height &&
         (request.pixel_format < 0 ||
          static_cast<uint32_t>(request.pixel_format) == mode.pixel_format) &&
         (request.depth == 0 || request.depth == mode_bits(mode));
}

bool beats_best_mode(const efi_graphics_output_mode_information &candidate,
                     const efi_graphics_output_mode_information &best) {
  uint32_t area = mode_area(candidate);
  uint32_t best_area = mode_area(best);
  return area > best_area || (area == best_area && mode_bits(candidate) > mode_bits(best));
}
