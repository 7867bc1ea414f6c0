/*
 * Simulates a graphics output protocol with a scripted list of modes. The constructor selects a
 * starting mode and installs the protocol on a new handle. Calls through the protocol reach static
 * functions that get only its pointer, and of() finds the object behind it in a shared list of
 * live outputs. The constructor and a mode switch both go through make_current, so the mode
 * number, information and frame buffer always change together.
 */
#include "tests/unit/fake_firmware/fake_graphics_output.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "uefi/efi/simple_text.h"

namespace fake {

namespace {

// Doesn't own its entries: each object adds itself when constructed and leaves when destroyed.
std::vector<graphics_output *> outputs;

// Something that marks the handle; nobody reads it.
uint8_t console_out_device_marker;

}  // namespace

graphics_mode mode_of(uint32_t width, uint32_t height, efi_graphics_pixel_format format,
                      uint64_t frame_buffer_base, uint32_t pixels_per_scan_line) {
  graphics_mode m{};
  m.info.horizontal_resolution = width;
  m.info.vertical_resolution = height;
  m.info.pixel_format = format;
  // 0 means no padding, so a scan line is as long as the width.
  m.info.pixels_per_scan_line = pixels_per_scan_line != 0 ? pixels_per_scan_line : width;
  m.frame_buffer_base = frame_buffer_base;
  return m;
}

graphics_mode bit_mask_mode(uint32_t width, uint32_t height, efi_pixel_bitmask masks,
                            uint64_t frame_buffer_base) {
  graphics_mode m = mode_of(width, height, pixel_bit_mask, frame_buffer_base);
  m.info.pixel_information = masks;
  return m;
}

graphics_output::graphics_output(firmware &fw, std::vector<graphics_mode> modes_,
                                 uint32_t current, bool on_console_out)
    : handle(fw.new_handle()), modes(std::move(modes_)) {
  protocol.query_mode = query_mode;
  protocol.set_mode = set_mode;
  protocol.mode = &mode;
  mode.max_mode = static_cast<uint32_t>(modes.size());
  // Points into this object, so make_current can update the information in place.
  mode.info = &current_info;
  mode.size_of_info = sizeof(current_info);
  // Throws std::out_of_range for a number outside the list, before the object is installed or
  // listed.
  make_current(current);
  fw.install_protocol(handle, efi_graphics_output_protocol_guid, &protocol);
  if (on_console_out) {
    fw.install_protocol(handle, efi_console_out_device_guid, &console_out_device_marker);
  }
  outputs.push_back(this);
}

graphics_output::~graphics_output() {
  outputs.erase(std::find(outputs.begin(), outputs.end(), this));
}

void graphics_output::make_current(uint32_t mode_number) {
  const graphics_mode &m = modes.at(mode_number);
  mode.mode = mode_number;
  current_info = m.info;
  mode.frame_buffer_base = m.frame_buffer_base;
  // Four bytes a pixel in every format, padding included: 1024 by 768 without padding gives
  // 3145728.
  mode.frame_buffer_size = m.info.pixels_per_scan_line * m.info.vertical_resolution * 4;
}

graphics_output &graphics_output::of(efi_graphics_output_protocol *self) {
  for (graphics_output *output : outputs) {
    if (&output->protocol == self) {
      return *output;
    }
  }
  throw std::logic_error("a graphics output call on an unknown protocol");
}

efi_status graphics_output::query_mode(efi_graphics_output_protocol *self, uint32_t mode_number,
                                       uint32_t *size_of_info,
                                       efi_graphics_output_mode_information **info) {
  return firmware::serve("QueryMode", [&](firmware &fw) {
    graphics_output &output = of(self);
    if (size_of_info == nullptr || info == nullptr || mode_number >= output.modes.size()) {
      return efi_invalid_parameter;
    }
    const graphics_mode &m = output.modes[mode_number];
    // A scripted failure leaves both outputs untouched.
    if (m.query_status != efi_success) {
      return m.query_status;
    }
    *size_of_info = m.query_size;
    *info = nullptr;
    // A scripted size of 0 succeeds with a null pointer.
    if (m.query_size != 0) {
      *info = static_cast<efi_graphics_output_mode_information *>(fw.firmware_pool(m.query_size));
      // The scripted size may differ from the structure's, so the smaller one bounds the copy.
      std::memcpy(*info, &m.info, std::min<size_t>(m.query_size, sizeof(m.info)));
    }
    return efi_success;
  });
}

efi_status graphics_output::set_mode(efi_graphics_output_protocol *self, uint32_t mode_number) {
  return firmware::serve("SetMode", [&](firmware &) {
    graphics_output &output = of(self);
    if (mode_number >= output.modes.size()) {
      return efi_unsupported;
    }
    output.make_current(mode_number);
    // Records successful switches only, not the starting mode.
    output.set_modes.push_back(mode_number);
    return efi_success;
  });
}

}  // namespace fake
