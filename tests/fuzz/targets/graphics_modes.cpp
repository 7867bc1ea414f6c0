// The graphics step over an output whose modes say anything: any
// resolution, pixel format, masks and scan-line length, QueryMode answers
// of any size or failing, a current mode the firmware describes badly.
//
// Input: the "video" request (kind, mode or width, height: four bytes
// each; a byte of pixel format: 0 any, 1 rgb, 2 bgr; a byte of depth), a
// byte of mode count (1 to 8), a byte of the current mode, a byte of flags
// (bit 0: the output is the console's; bit 1: no current mode information;
// bit 2: that information is shorter than its structure; bit 3: MaxMode
// claims more modes than QueryMode knows), then per mode its 36 bytes of
// information, eight bytes of frame-buffer base and a byte of QueryMode's
// answer (bit 0: it fails; bits 1-7: the size of its block, in 4-byte
// steps).
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/unit/fake_firmware/fake_console_input.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_graphics_output.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/display_info.h"
#include "uefi/efi/graphics_output.h"
#include "uefi/video_options.h"

namespace {

constexpr uint32_t arena_size = 1u << 20;
constexpr uint32_t most_modes = 8;

display_mode_request_record request_from(fuzz_input &input) {
  display_mode_request_record request{};
  request.kind = display_request_kind(input.byte() % 5);
  request.mode_or_width = input.word();
  request.height = input.word();
  const uint8_t format = input.byte() % 3;
  request.pixel_format = format == 0 ? any_pixel_format : format - 1;
  request.depth = input.byte();
  return request;
}

fake::graphics_mode mode_from(fuzz_input &input) {
  fake::graphics_mode mode{};
  uint8_t info[sizeof(mode.info)];
  for (uint8_t &byte : info) {
    byte = input.byte();
  }
  std::memcpy(&mode.info, info, sizeof(info));
  mode.frame_buffer_base = input.word() | uint64_t(input.word()) << 32;
  const uint8_t answer = input.byte();
  mode.query_status = answer & 1 ? efi_device_error : efi_success;
  mode.query_size = uint32_t(answer >> 1) * 4;
  return mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  reset_loader_globals();
  fake::firmware fw(arena_size);
  fake::console_input keyboard(fw);
  display_mode_request = request_from(input);
  const uint32_t count = 1 + input.byte() % most_modes;
  const uint32_t current = input.byte() % count;
  const uint8_t flags = input.byte();
  std::vector<fake::graphics_mode> modes;
  for (uint32_t i = 0; i < count; ++i) {
    modes.push_back(mode_from(input));
  }
  fake::graphics_output output(fw, modes, current, flags & 1);
  if (flags & 2) {
    output.mode.info = nullptr;
  }
  if (flags & 4) {
    output.mode.size_of_info = sizeof(efi_graphics_output_mode_information) - 4;
  }
  if (flags & 8) {
    output.mode.max_mode = count + 1 + input.byte();
  }

  uint32_t handles_size = 0;
  fw.boot.locate_handle(efi_by_protocol, &efi_graphics_output_protocol_guid, nullptr,
                        &handles_size, nullptr);
  display_info *info = install_display_info_table();
  fuzz_expect(info != nullptr, "no display record though the pool has room");
  const efi_status status = select_display_mode(info, &efi_graphics_output_protocol_guid,
                                                handles_size);
  fuzz_expect(fw.pool_blocks().size() == 1, "a QueryMode answer or the handles were kept");
  fuzz_expect(fw.open_events().empty(), "an event was left open");
  if (status == efi_success) {
    fuzz_expect(info->fixed_one == 1, "a display record filled without its fixed field");
  }
  return 0;
}
