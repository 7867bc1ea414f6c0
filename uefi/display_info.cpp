#include "uefi/display_info.h"

#include "boot/string_routines.h"
#include "uefi/firmware.h"
#include "uefi/graphics_modes.h"
#include "uefi/kernel_records.h"

namespace {

constexpr uint32_t colour_count = 4;

// Byte-per-colour pixels described as masks, so that every usable format
// takes one road through the record.
efi_pixel_bitmask colour_masks(const efi_graphics_output_mode_information &mode) {
  switch (mode.pixel_format) {
    case pixel_bit_mask:
      return mode.pixel_information;
    case pixel_red_green_blue_reserved_8bit_per_color:
      return {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};
    default:
      return {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  }
}

}  // namespace

display_info *install_display_info_table() {
  void *record;
  if (boot_services()->allocate_pool(efi_acpi_reclaim_memory, sizeof(display_info), &record) !=
      efi_success) {
    return nullptr;
  }
  memset(record, 0, sizeof(display_info));
  if (publish_kernel_record(display_info_table_guid, record, sizeof(display_info)) !=
      efi_success) {
    boot_services()->free_pool(record);
    return nullptr;
  }
  return static_cast<display_info *>(record);
}

display_info *alloc_display_info_table() {
  return install_display_info_table();
}

void remove_display_info_table(display_info *info) {
  if (info == nullptr) {
    return;
  }
  withdraw_kernel_record(display_info_table_guid);
  boot_services()->free_pool(info);
}

void fill_display_info(display_info *info, const efi_graphics_output_mode_information &mode,
                       uint64_t frame_buffer_base) {
  info->display_marker = display_marker_linear_frame_buffer;
  info->width = static_cast<uint16_t>(mode.horizontal_resolution);
  info->height = static_cast<uint16_t>(mode.vertical_resolution);
  info->frame_buffer_base_low = static_cast<uint32_t>(frame_buffer_base);
  info->frame_buffer_base_high = static_cast<uint32_t>(frame_buffer_base >> 32);
  if (info->frame_buffer_base_high != 0) {
    info->display_flags |= display_flag_base_above_4g;
  }
  info->fixed_one = 1;
  // The four colours' size and position pairs follow each other, in the
  // order of the masks.
  uint32_t masks[colour_count];
  efi_pixel_bitmask layout = colour_masks(mode);
  memcpy(masks, &layout, sizeof(masks));
  uint8_t *pair = &info->red_size;
  uint32_t depth = 0;
  for (uint32_t colour = 0; colour < colour_count; ++colour, pair += 2) {
    mask_to_position_size(masks[colour], pair + 1, pair);
    depth += *pair;
  }
  info->depth = static_cast<uint16_t>(depth);
  info->line_length = static_cast<uint16_t>((mode.pixels_per_scan_line * depth) >> 3);
  info->frame_buffer_size = static_cast<uint32_t>(info->line_length) * info->height;
  info->display_flags |= display_flag_filled;
}
