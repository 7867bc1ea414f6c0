// The graphics step of the boot: finds the firmware's graphics output,
// sets the mode the "video" option asks for, can list the modes, and
// describes the frame buffer in the display record.
#include "uefi/console.h"
#include "uefi/display_info.h"
#include "uefi/firmware.h"
#include "uefi/graphics_modes.h"
#include "uefi/handle_lookup.h"
#include "uefi/key_wait.h"
#include "uefi/log.h"
#include "uefi/video_options.h"

namespace {

constexpr uint32_t mode_list_wait_us = 10000000;

using mode_information = efi_graphics_output_mode_information;

// The output's current mode, read in place, or null when the output has
// no mode whose frame buffer the record could describe.
const mode_information *usable_current_mode(const efi_graphics_output_protocol *gop) {
  const efi_graphics_output_protocol_mode *mode = gop->mode;
  if (mode == nullptr || mode->info == nullptr || mode->size_of_info < sizeof(mode_information) ||
      !is_usable_pixel_format(mode->info->pixel_format)) {
    return nullptr;
  }
  return mode->info;
}

// A usable output on the console's own device wins; without one, the
// first usable output.
efi_graphics_output_protocol *choose_output(const efi_handle *handles, uint32_t count,
                                            const efi_guid *gop_guid) {
  efi_graphics_output_protocol *first_usable = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    void *interface = nullptr;
    if (boot_services()->handle_protocol(handles[i], gop_guid, &interface) != efi_success ||
        interface == nullptr) {
      continue;
    }
    auto *gop = static_cast<efi_graphics_output_protocol *>(interface);
    if (usable_current_mode(gop) == nullptr) {
      continue;
    }
    void *console_device;
    if (boot_services()->handle_protocol(handles[i], &efi_console_out_device_guid,
                                         &console_device) == efi_success) {
      return gop;
    }
    if (first_usable == nullptr) {
      first_usable = gop;
    }
  }
  return first_usable;
}

// QueryMode's answer for a mode, copied before the firmware's block is
// freed; false when the query fails or its answer is short.
bool query_mode(efi_graphics_output_protocol *gop, uint32_t mode_number, mode_information *mode) {
  uint32_t size = 0;
  mode_information *info = nullptr;
  if (gop->query_mode(gop, mode_number, &size, &info) != efi_success) {
    return false;
  }
  bool whole = copy_mode_information(info, size, mode);
  if (info != nullptr) {
    boot_services()->free_pool(info);
  }
  return whole;
}

uint32_t requested_mode_number(efi_graphics_output_protocol *gop, uint32_t current) {
  uint32_t wanted = display_mode_request.mode_or_width;
  if (wanted == current) {
    return current;
  }
  mode_information mode;
  if (wanted >= gop->mode->max_mode) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Requested mode is invalid\n");
  } else if (!query_mode(gop, wanted, &mode)) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Couldn't get mode information\n");
  } else if (!is_usable_pixel_format(mode.pixel_format)) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Invalid PixelFormat\n");
  } else {
    return wanted;
  }
  return current;
}

// A resolution request takes the first mode that matches it, the current
// one tested first; "auto" the largest, the current one winning ties.
uint32_t searched_mode(efi_graphics_output_protocol *gop, uint32_t current,
                       const mode_information &current_mode) {
  bool resolution = display_mode_request.kind == display_request_kind::resolution;
  if (resolution && mode_matches_request(display_mode_request, current_mode)) {
    return current;
  }
  uint32_t best = current;
  mode_information best_mode = current_mode;
  mode_information mode;
  for (uint32_t i = 0; i < gop->mode->max_mode; ++i) {
    if (i == current || !query_mode(gop, i, &mode) || !is_usable_pixel_format(mode.pixel_format)) {
      continue;
    }
    if (resolution ? mode_matches_request(display_mode_request, mode)
                   : beats_best_mode(mode, best_mode)) {
      if (resolution) {
        return i;
      }
      best = i;
      best_mode = mode;
    }
  }
  if (resolution) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Couldn't find requested mode\n");
  }
  return best;
}

const char *pixel_format_name(uint32_t pixel_format) {
  switch (pixel_format) {
    case pixel_red_green_blue_reserved_8bit_per_color:
      return "rgb";
    case pixel_blue_green_red_reserved_8bit_per_color:
      return "bgr";
    case pixel_bit_mask:
      return "";
    case pixel_blt_only:
      return "blt";
    default:
      return "xxx";
  }
}

void list_modes_and_wait(efi_graphics_output_protocol *gop) {
  uint32_t max_mode = gop->mode->max_mode;
  uint32_t current = gop->mode->mode;
  log_printf("Available graphics modes are 0-%u\n", max_mode - 1);
  console_print_utf8("  * = current mode\n  - = unusable mode\n");
  mode_information mode;
  for (uint32_t i = 0; i < max_mode; ++i) {
    if (!query_mode(gop, i, &mode)) {
      continue;
    }
    uint32_t format = mode.pixel_format;
    // Only bit-mask modes show their bits per pixel: "%.0hhu" prints no 0.
    uint32_t shown_bits =
        format == pixel_bit_mask ? pixel_bits_for_format(format, mode.pixel_information) : 0;
    log_printf("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", i, i == current ? '*' : ' ',
               is_usable_pixel_format(format) ? ' ' : '-', mode.horizontal_resolution,
               mode.vertical_resolution, pixel_format_name(format), shown_bits);
  }
  console_print_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  efi_input_key key;
  efi_status status = await_key_or_timeout(mode_list_wait_us, &key);
  if (status != efi_success && status != efi_timeout) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services()->stall(mode_list_wait_us);
  }
}

uint32_t target_mode(efi_graphics_output_protocol *gop, const mode_information &current_mode) {
  uint32_t current = gop->mode->mode;
  switch (display_mode_request.kind) {
    case display_request_kind::mode_number:
      return requested_mode_number(gop, current);
    case display_request_kind::resolution:
    case display_request_kind::automatic:
      return searched_mode(gop, current, current_mode);
    case display_request_kind::list:
      list_modes_and_wait(gop);
      return current;
    default:
      return current;
  }
}

efi_status set_up_output(display_info *info, const efi_handle *handles, uint32_t count,
                         const efi_guid *gop_guid) {
  efi_graphics_output_protocol *gop = choose_output(handles, count, gop_guid);
  if (gop == nullptr) {
    return efi_not_found;
  }
  uint32_t target = target_mode(gop, *usable_current_mode(gop));
  if (target != gop->mode->mode && gop->set_mode(gop, target) != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to set requested mode\n");
  }
  // Read again: a mode change, failed or not, may leave the output
  // without a frame buffer the record could describe.
  const mode_information *mode = usable_current_mode(gop);
  if (mode == nullptr) {
    return efi_not_found;
  }
  fill_display_info(info, *mode, gop->mode->frame_buffer_base);
  return efi_success;
}

}  // namespace

efi_status select_display_mode(display_info *info, const efi_guid *gop_guid,
                               uint32_t handles_size) {
  efi_handle *handles;
  uint32_t count;
  efi_status status = locate_handles_in_pool(gop_guid, handles_size, &handles, &count);
  if (handles == nullptr) {
    return status;
  }
  if (status == efi_success) {
    status = set_up_output(info, handles, count, gop_guid);
  }
  boot_services()->free_pool(handles);
  return status;
}
