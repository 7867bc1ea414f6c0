// The description of the frame buffer that the kernel receives: a 64-byte
// record published as a configuration table, filled in place once the
// graphics mode is settled.
#ifndef VARKO_UEFI_DISPLAY_INFO_H
#define VARKO_UEFI_DISPLAY_INFO_H

#include "uefi/efi/graphics_output.h"
#include "uefi/efi/types.h"

constexpr efi_guid display_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// Little-endian, without gaps: the two words at 0x36 and 0x3a lie off
// their natural alignment. Bytes not named here stay zero.
struct [[gnu::packed]] display_info {
  uint8_t unused_00[15];
  uint8_t display_marker;
  uint8_t unused_10[2];
  uint16_t width;
  uint16_t height;
  uint16_t depth;  // bits per pixel
  uint32_t frame_buffer_base_low;
  uint32_t frame_buffer_size;  // line_length times height
  uint8_t unused_20[4];
  uint16_t line_length;  // bytes per scan line
  uint8_t red_size;
  uint8_t red_position;
  uint8_t green_size;
  uint8_t green_position;
  uint8_t blue_size;
  uint8_t blue_position;
  uint8_t reserved_size;
  uint8_t reserved_position;
  uint8_t unused_2e[4];
  uint16_t fixed_one;
  uint8_t unused_34[2];
  uint32_t display_flags;
  uint32_t frame_buffer_base_high;
  uint8_t unused_3e[2];
};
static_assert(sizeof(display_info) == 64);
static_assert(offsetof(display_info, display_marker) == 0x0f);
static_assert(offsetof(display_info, width) == 0x12);
static_assert(offsetof(display_info, depth) == 0x16);
static_assert(offsetof(display_info, frame_buffer_base_low) == 0x18);
static_assert(offsetof(display_info, frame_buffer_size) == 0x1c);
static_assert(offsetof(display_info, line_length) == 0x24);
static_assert(offsetof(display_info, red_size) == 0x26);
static_assert(offsetof(display_info, reserved_position) == 0x2d);
static_assert(offsetof(display_info, fixed_one) == 0x32);
static_assert(offsetof(display_info, display_flags) == 0x36);
static_assert(offsetof(display_info, frame_buffer_base_high) == 0x3a);

// Marks the record as describing a linear frame buffer.
inline constexpr uint8_t display_marker_linear_frame_buffer = 0x70;
// Set last: the record is complete.
inline constexpr uint32_t display_flag_filled = 1u << 0;
// The frame buffer lies at or above 4 GiB: frame_buffer_base_high counts.
inline constexpr uint32_t display_flag_base_above_4g = 1u << 1;

// A new, zeroed record (ACPI reclaim pool) already published as a
// configuration table and listed for the clean before the hand-over, or
// null. alloc_display_info_table is the name the boot sequence calls.
display_info *install_display_info_table();
display_info *alloc_display_info_table();
// Withdraws and frees the record; null does nothing.
void remove_display_info_table(display_info *info);

// Describes a usable mode (information already checked) whose frame
// buffer starts at frame_buffer_base.
void fill_display_info(display_info *info, const efi_graphics_output_mode_information &mode,
                       uint64_t frame_buffer_base);

// Chooses a graphics output and its mode as the "video" option asks and
// fills the record; handles_size is what the caller's LocateHandle probe
// reported. Fails only when no usable frame buffer is found; a requested
// mode that cannot be had is reported and the current one kept.
efi_status select_display_mode(display_info *info, const efi_guid *gop_guid,
                               uint32_t handles_size);

#endif
