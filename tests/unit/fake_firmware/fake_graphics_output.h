// A graphics output for the fake firmware: a list of modes, one of them
// current, on a handle of its own. QueryMode answers from the list in a
// fresh firmware pool block (the caller frees it), SetMode makes a mode
// current. Several outputs can exist at once.
#ifndef VARKO_TESTS_FAKE_GRAPHICS_OUTPUT_H
#define VARKO_TESTS_FAKE_GRAPHICS_OUTPUT_H

#include <cstdint>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/efi/graphics_output.h"

namespace fake {

struct graphics_mode {
  efi_graphics_output_mode_information info;
  uint64_t frame_buffer_base;
  // QueryMode's answer for this mode: a failure status, or success with an
  // information block of query_size bytes (none at all when query_size is 0).
  efi_status query_status = efi_success;
  uint32_t query_size = sizeof(efi_graphics_output_mode_information);
};

// A mode of one of the four pixel formats, PixelsPerScanLine = width unless given.
graphics_mode mode_of(uint32_t width, uint32_t height, efi_graphics_pixel_format format,
                      uint64_t frame_buffer_base = 0x80000000, uint32_t pixels_per_scan_line = 0);
// A PixelBitMask mode with these masks.
graphics_mode bit_mask_mode(uint32_t width, uint32_t height, efi_pixel_bitmask masks,
                            uint64_t frame_buffer_base = 0x80000000);

class graphics_output {
public:
  // Installs the protocol on a new handle, and the console-out device's
  // GUID beside it when on_console_out is set.
  graphics_output(firmware &fw, std::vector<graphics_mode> modes, uint32_t current = 0,
                  bool on_console_out = false);
  ~graphics_output();
  graphics_output(const graphics_output &) = delete;
  graphics_output &operator=(const graphics_output &) = delete;

  // Makes a mode current as SetMode does, without a call.
  void make_current(uint32_t mode_number);

  efi_graphics_output_protocol protocol{};
  efi_graphics_output_protocol_mode mode{};
  // Mode's Info: the current mode's information, the firmware's own.
  efi_graphics_output_mode_information current_info{};
  efi_handle handle;
  std::vector<graphics_mode> modes;
  // The mode numbers of the SetMode calls carried out, in order.
  std::vector<uint32_t> set_modes;

private:
  static graphics_output &of(efi_graphics_output_protocol *self);
  static efi_status query_mode(efi_graphics_output_protocol *self, uint32_t mode_number,
                               uint32_t *size_of_info,
                               efi_graphics_output_mode_information **info);
  static efi_status set_mode(efi_graphics_output_protocol *self, uint32_t mode_number);
};

}  // namespace fake

#endif
