// The graphics output protocol: modes and the linear frame buffer.
#ifndef VARKO_UEFI_EFI_GRAPHICS_OUTPUT_H
#define VARKO_UEFI_EFI_GRAPHICS_OUTPUT_H

#include "uefi/efi/types.h"

constexpr efi_guid efi_graphics_output_protocol_guid = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

enum efi_graphics_pixel_format : uint32_t {
  pixel_red_green_blue_reserved_8bit_per_color = 0,
  pixel_blue_green_red_reserved_8bit_per_color = 1,
  pixel_bit_mask = 2,
  pixel_blt_only = 3,
};

// Meaningful only when the pixel format is pixel_bit_mask.
struct efi_pixel_bitmask {
  uint32_t red_mask;
  uint32_t green_mask;
  uint32_t blue_mask;
  uint32_t reserved_mask;
};

struct efi_graphics_output_mode_information {
  uint32_t version;
  uint32_t horizontal_resolution;
  uint32_t vertical_resolution;
  uint32_t pixel_format;  // an efi_graphics_pixel_format, or a value UEFI does not define
  efi_pixel_bitmask pixel_information;
  // May exceed the visible width, so row offsets must use it: with 1376 pixels per line and 4
  // bytes each, row 1 starts at byte 5504 even if only 1366 are visible.
  uint32_t pixels_per_scan_line;
};
static_assert(sizeof(efi_graphics_output_mode_information) == 36);
static_assert(offsetof(efi_graphics_output_mode_information, pixel_information) == 16);

struct efi_graphics_output_protocol_mode {
  // Valid mode numbers run from 0 to max_mode - 1.
  uint32_t max_mode;
  uint32_t mode;
  efi_graphics_output_mode_information *info;
  uint32_t size_of_info;
  efi_physical_address frame_buffer_base;
  // Ends at byte 28; the 8-byte alignment of the base address pads the structure to 32.
  uint32_t frame_buffer_size;
};
static_assert(sizeof(efi_graphics_output_protocol_mode) == 32);
static_assert(offsetof(efi_graphics_output_protocol_mode, frame_buffer_base) == 16);
static_assert(offsetof(efi_graphics_output_protocol_mode, frame_buffer_size) == 24);

struct efi_graphics_output_blt_pixel;

struct efi_graphics_output_protocol {
  // The firmware allocates *info, and the caller frees it with free_pool.
  efi_status (*query_mode)(efi_graphics_output_protocol *self, uint32_t mode_number,
                           uint32_t *size_of_info, efi_graphics_output_mode_information **info);
  // Changes what mode describes, so read the frame buffer address and the layout after this call.
  efi_status (*set_mode)(efi_graphics_output_protocol *self, uint32_t mode_number);
  efi_status (*blt)(efi_graphics_output_protocol *self, efi_graphics_output_blt_pixel *blt_buffer,
                    uint32_t blt_operation, uint32_t source_x, uint32_t source_y,
                    uint32_t destination_x, uint32_t destination_y, uint32_t width,
                    uint32_t height, uint32_t delta);
  efi_graphics_output_protocol_mode *mode;
};
static_assert(sizeof(efi_graphics_output_protocol) == 16);

#endif
