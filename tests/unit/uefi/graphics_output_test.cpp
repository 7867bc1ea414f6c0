// The graphics step on fake graphics outputs: which output, which mode,
// the messages, the mode list with its key wait, and the record it fills.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_console_input.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_graphics_output.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/display_info.h"
#include "uefi/efi/simple_text.h"
#include "uefi/video_options.h"

namespace {

using fake::bit_mask_mode;
using fake::graphics_mode;
using fake::mode_of;

constexpr efi_pixel_bitmask rgb565{0xf800, 0x07e0, 0x001f, 0};
constexpr uint64_t ten_seconds = 100000000;  // in 100 ns units
const auto bgr = pixel_blue_green_red_reserved_8bit_per_color;
const auto rgb = pixel_red_green_blue_reserved_8bit_per_color;

// Mode 0 is current: 1024 by 768.
std::vector<graphics_mode> standard_modes() {
  // The frame buffer addresses differ in their top byte, so frame_buffer_base_low tells which mode
  // a record describes. Modes 0 and 6 share a resolution and differ in format, as do 1 and 5,
  // which makes the search order visible.
  return {
      mode_of(1024, 768, bgr, 0x80000000),             // 0
      mode_of(800, 600, bgr, 0x81000000),              // 1
      bit_mask_mode(640, 480, rgb565, 0x82000000),     // 2
      bit_mask_mode(1280, 720, rgb565, 0x83000000),    // 3: the largest usable area
      mode_of(1920, 1080, pixel_blt_only),             // 4
      mode_of(800, 600, rgb, 0x85000000),              // 5
      mode_of(1024, 768, rgb, 0x86000000),             // 6
  };
}

// A test installs its outputs and faults on fw first and then calls select(); TearDown checks what
// is left allocated. A test that frees the record itself must set info to null, or the expected
// block count is wrong.
class DisplayMode : public ::testing::Test {
protected:
  void SetUp() override { reset_loader_globals(); }

  void TearDown() override {
    // Only the record outlives the step: the handle array and every
    // answer of QueryMode are given back.
    EXPECT_EQ(fw.pool_blocks().size(), info != nullptr ? 1u : 0u);
    EXPECT_TRUE(fw.open_events().empty());
  }

  // As the boot sequence calls it: the probe, the record, the step.
  efi_status select(const char *video = nullptr) {
    if (video != nullptr) {
      parse_efifb_options(video);
    }
    // The call without a buffer is expected to fail and leave the number of bytes needed in size,
    // which the step then takes as given. Tests that count or fail firmware calls must allow for
    // this probe and for the record's AllocatePool.
    uint32_t size = 0;
    EXPECT_EQ(fw.boot.locate_handle(efi_by_protocol, &efi_graphics_output_protocol_guid, nullptr,
                                    &size, nullptr),
              efi_buffer_too_small);
    info = install_display_info_table();
    EXPECT_NE(info, nullptr);
    // Drops what was printed before the step, so console_text() holds the step's own messages.
    fw.clear_console();
    return select_display_mode(info, &efi_graphics_output_protocol_guid, size);
  }

  bool record_untouched() const {
    static const display_info zero{};
    return std::memcmp(info, &zero, sizeof(zero)) == 0;
  }

  fake::firmware fw{1u << 20};
  display_info *info = nullptr;
};

TEST_F(DisplayMode, WithoutARequestTheCurrentModeIsDescribed) {
  fake::graphics_output gop(fw, standard_modes(), 0, true);
  EXPECT_EQ(select(), efi_success);
  EXPECT_EQ(fw.call_count("QueryMode"), 0u);
  EXPECT_EQ(fw.call_count("SetMode"), 0u);
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_EQ(info->width, 1024);
  EXPECT_EQ(info->height, 768);
  // 1024 pixels of 4 bytes, as bgr has 32 bits a pixel.
  EXPECT_EQ(info->line_length, 4096);
  EXPECT_EQ(info->frame_buffer_base_low, 0x80000000u);
  EXPECT_EQ(info->display_flags, display_flag_filled);
  EXPECT_EQ(fw.pool_blocks().begin()->second.type, efi_acpi_reclaim_memory);
}

TEST_F(DisplayMode, TheConsoleOutputWinsOverAnEarlierOne) {
  fake::graphics_output first(fw, {mode_of(640, 480, bgr, 0x10000000)});
  // Placed between two others, so neither the first nor the last handle gives 0x20000000.
  fake::graphics_output console(fw, {mode_of(800, 600, bgr, 0x20000000)}, 0, true);
  fake::graphics_output last(fw, {mode_of(1024, 768, bgr, 0x30000000)});
  EXPECT_EQ(select(), efi_success);
  EXPECT_EQ(info->frame_buffer_base_low, 0x20000000u);
}

TEST_F(DisplayMode, WithoutAConsoleOutputTheFirstUsableOne) {
  // Being on the console device does not help an output whose current mode is blit-only: the
  // search falls back to the first usable one.
  fake::graphics_output blit_only(fw, {mode_of(640, 480, pixel_blt_only, 0x10000000)}, 0, true);
  fake::graphics_output usable(fw, {mode_of(800, 600, bgr, 0x20000000)});
  fake::graphics_output later(fw, {mode_of(1024, 768, bgr, 0x30000000)});
  EXPECT_EQ(select(), efi_success);
  EXPECT_EQ(info->frame_buffer_base_low, 0x20000000u);
}

TEST_F(DisplayMode, OutputsWithoutAUsableCurrentModeArePassedOver) {
  // Each broken output sits on the console-out device, where it would win.
  fake::graphics_output no_mode(fw, {mode_of(640, 480, bgr)}, 0, true);
  no_mode.protocol.mode = nullptr;
  fake::graphics_output no_info(fw, {mode_of(640, 480, bgr)}, 0, true);
  no_info.mode.info = nullptr;
  fake::graphics_output short_info(fw, {mode_of(640, 480, bgr)}, 0, true);
  short_info.mode.size_of_info = sizeof(efi_graphics_output_mode_information) - 1;
  fake::graphics_output negative_format(fw, {mode_of(640, 480, bgr)}, 0, true);
  // Negative when read as signed, so a signed comparison with the last linear format would let it
  // through.
  negative_format.current_info.pixel_format = 0x80000000;
  efi_handle no_interface = fw.new_handle();
  fw.install_protocol(no_interface, efi_graphics_output_protocol_guid, nullptr);
  fw.install_protocol(no_interface, efi_console_out_device_guid, &fw);
  fake::graphics_output good(fw, {mode_of(800, 600, bgr, 0x20000000)});
  EXPECT_EQ(select(), efi_success);
  EXPECT_EQ(info->frame_buffer_base_low, 0x20000000u);
}

TEST_F(DisplayMode, NoUsableOutputIsNotFoundAndSilent) {
  fake::graphics_output a(fw, {mode_of(640, 480, pixel_blt_only)}, 0, true);
  // Its second mode would do, but an output is judged by its current mode, here 0. The other modes
  // are not queried, not even for auto.
  fake::graphics_output b(fw, {mode_of(800, 600, pixel_blt_only), mode_of(800, 600, bgr)});
  parse_efifb_options("auto");
  EXPECT_EQ(select(), efi_not_found);
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_EQ(fw.call_count("QueryMode"), 0u);
  EXPECT_TRUE(record_untouched());
}

// One row holds the video option, an optional change to one mode's QueryMode answer, and the
// expected results. With changed_mode at no_change the next three fields are ignored, which is why
// such rows leave them 0.
struct request_case {
  const char *video;
  // The tested mode's QueryMode answer and format, when changed.
  uint32_t changed_mode;
  efi_status query_status;
  uint32_t query_size;
  uint32_t pixel_format;
  const char *message;
  // Mode numbers passed to SetMode, in order; empty means that no change is made. Needed beside
  // width, since modes 1 and 5 are both 800 wide.
  std::vector<uint32_t> set_modes;
  uint16_t width;  // of the mode the record describes
};

constexpr uint32_t no_change = ~0u;
constexpr uint32_t whole = sizeof(efi_graphics_output_mode_information);
// Zero is a real format, rgb, so it cannot stand for an unchanged one.
constexpr uint32_t same = ~0u;

// Builds a new firmware for every row, so call counts and pool blocks start afresh. The globals
// are reset before the option is parsed into them, and the modes are altered before the output is
// made from them. Each row expects efi_success and a filled record, because a request that cannot
// be met prints an error and leaves the current mode in use.
void run_request_cases(const std::vector<request_case> &cases) {
  for (const request_case &c : cases) {
    SCOPED_TRACE(c.video);
    reset_loader_globals();
    fake::firmware fw{1u << 20};
    std::vector<graphics_mode> modes = standard_modes();
    if (c.changed_mode != no_change) {
      modes[c.changed_mode].query_status = c.query_status;
      modes[c.changed_mode].query_size = c.query_size;
      if (c.pixel_format != same) {
        modes[c.changed_mode].info.pixel_format = c.pixel_format;
      }
    }
    fake::graphics_output gop(fw, modes, 0, true);
    parse_efifb_options(c.video);
    uint32_t size = 0;
    fw.boot.locate_handle(efi_by_protocol, &efi_graphics_output_protocol_guid, nullptr, &size,
                          nullptr);
    display_info *info = install_display_info_table();
    EXPECT_EQ(select_display_mode(info, &efi_graphics_output_protocol_guid, size), efi_success);
    EXPECT_EQ(fw.console_text(), c.message);
    EXPECT_EQ(gop.set_modes, c.set_modes);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->display_flags, display_flag_filled);
    EXPECT_EQ(fw.pool_blocks().size(), 1u) << "an answer of QueryMode was not given back";
  }
}

TEST(DisplayModeRequest, ModeNumber) {
  // There are seven modes, so 7 is the first number out of range. A short answer, even whole - 1,
  // is treated like a failed query, while whole + 8 is accepted and still switches to mode 1.
  run_request_cases({
      {"mode=0", no_change, 0, 0, 0, "", {}, 1024},
      // The current mode is kept as it is, without asking about it.
      {"mode=0", 0, efi_device_error, whole, same, "", {}, 1024},
      {"mode=1", no_change, 0, 0, 0, "", {1}, 800},
      {"mode=2", no_change, 0, 0, 0, "", {2}, 640},
      {"mode=7", no_change, 0, 0, 0, "EFI stub: ERROR: Requested mode is invalid\r\n", {}, 1024},
      {"mode=0xffffffff", no_change, 0, 0, 0, "EFI stub: ERROR: Requested mode is invalid\r\n",
       {}, 1024},
      {"mode=4", no_change, 0, 0, 0, "EFI stub: ERROR: Invalid PixelFormat\r\n", {}, 1024},
      {"mode=1", 1, efi_device_error, whole, same,
       "EFI stub: ERROR: Couldn't get mode information\r\n", {}, 1024},
      {"mode=1", 1, efi_success, whole - 1, same,
       "EFI stub: ERROR: Couldn't get mode information\r\n", {}, 1024},
      {"mode=1", 1, efi_success, 0, same, "EFI stub: ERROR: Couldn't get mode information\r\n",
       {}, 1024},
      {"mode=1", 1, efi_success, whole, 0x80000000, "EFI stub: ERROR: Invalid PixelFormat\r\n",
       {}, 1024},
      {"mode=1", 1, efi_success, whole + 8, same, "", {1}, 800},
  });
}

TEST(DisplayModeRequest, Resolution) {
  const char *not_found = "EFI stub: ERROR: Couldn't find requested mode\r\n";
  // After the current mode the lowest matching number wins: 800x600 fits 1 and 5 and gives 1, or 5
  // when the query of 1 fails. With -bgr added, 5 no longer fits and nothing is found. Mode 2 is
  // found as 16 bits but not as -rgb, because masks describe its pixels.
  run_request_cases({
      // The current mode is tested first: no mode change though 6 matches too.
      {"1024x768", no_change, 0, 0, 0, "", {}, 1024},
      {"1024x768-rgb", no_change, 0, 0, 0, "", {6}, 1024},
      {"800x600", no_change, 0, 0, 0, "", {1}, 800},
      {"800x600-rgb", no_change, 0, 0, 0, "", {5}, 800},
      {"800x600-32", no_change, 0, 0, 0, "", {1}, 800},
      {"640x480-16", no_change, 0, 0, 0, "", {2}, 640},
      {"640x480-32", no_change, 0, 0, 0, not_found, {}, 1024},
      {"640x480-rgb", no_change, 0, 0, 0, not_found, {}, 1024},
      {"1920x1080", no_change, 0, 0, 0, not_found, {}, 1024},
      {"1024x768-16", no_change, 0, 0, 0, not_found, {}, 1024},
      // A mode whose query fails or is short is left out of the search.
      {"800x600", 1, efi_device_error, whole, same, "", {5}, 800},
      {"800x600", 1, efi_success, whole - 4, same, "", {5}, 800},
      {"800x600-bgr", 1, efi_device_error, whole, same, not_found, {}, 1024},
  });
}

TEST(DisplayModeRequest, Auto) {
  // Mode 3 wins with 921600 pixels at 16 bits over 786432 at 32. Taking it out, by a failed query
  // or a blit-only format, leaves the tie between 0 and 6, and no SetMode is made because 0 is in
  // use.
  run_request_cases({
      // The largest usable area, with fewer bits; the larger blit-only mode
      // does not count.
      {"auto", no_change, 0, 0, 0, "", {3}, 1280},
      // Without mode 3, modes 0 and 6 tie: the current one stays.
      {"auto", 3, efi_unsupported, whole, same, "", {}, 1024},
      {"auto", 3, efi_success, whole, pixel_blt_only, "", {}, 1024},
  });
}

TEST_F(DisplayMode, AutoTieGoesToTheLowestNumber) {
  // The current mode 1 has 480000 pixels. Modes 0 and 2 both have 786432 at 32 bits; 0 is met
  // first and an equal mode does not replace it.
  fake::graphics_output gop(fw, {mode_of(1024, 768, bgr), mode_of(800, 600, bgr),
                                 mode_of(768, 1024, rgb)},
                            1, true);
  EXPECT_EQ(select("auto"), efi_success);
  EXPECT_EQ(gop.set_modes, std::vector<uint32_t>{0});
}

std::vector<graphics_mode> listed_modes() {
  std::vector<graphics_mode> modes = standard_modes();
  // A mode whose query fails gets no line in the list, yet it still counts in the heading's range
  // 0-9.
  modes[3].query_status = efi_device_error;
  modes.push_back(mode_of(1024, 768, static_cast<efi_graphics_pixel_format>(7)));
  modes.push_back(mode_of(320, 200, static_cast<efi_graphics_pixel_format>(0x80000000)));
  // Empty bit masks are a usable format with 0 bits a pixel, so the list prints nothing after the
  // last hyphen.
  modes.push_back(bit_mask_mode(320, 200, {}));
  return modes;
}

const std::string mode_list =
    "Available graphics modes are 0-9\r\n"
    "  * = current mode\r\n"
    "  - = unusable mode\r\n"
    "Mode   0 * : Resolution 1024x768-bgr\r\n"
    "Mode   1   : Resolution 800x600-bgr\r\n"
    "Mode   2   : Resolution 640x480-16\r\n"
    "Mode   4  -: Resolution 1920x1080-blt\r\n"
    "Mode   5   : Resolution 800x600-rgb\r\n"
    "Mode   6   : Resolution 1024x768-rgb\r\n"
    "Mode   7  -: Resolution 1024x768-xxx\r\n"
    "Mode   8  -: Resolution 320x200-xxx\r\n"
    "Mode   9   : Resolution 320x200-\r\n"
    "\r\nPress any key to continue (or wait 10 seconds)\r\n";

TEST_F(DisplayMode, ListShowsEveryAnsweredModeAndAKeyEndsTheWait) {
  fake::console_input input(fw);
  // The key arrives at clock 5000, far short of ten seconds; finding the clock there afterwards
  // proves that the key ended the wait.
  input.press({0, u' '}, 5000);
  fake::graphics_output gop(fw, listed_modes(), 0, true);
  console_log_level = console_level_quiet;  // the list shows at every level
  EXPECT_EQ(select("list"), efi_success);
  EXPECT_EQ(fw.console_text(), mode_list);
  EXPECT_EQ(input.keys_read(), 1u);
  EXPECT_EQ(fw.clock(), 5000u);
  EXPECT_EQ(fw.call_count("Stall"), 0u);
  EXPECT_EQ(fw.call_count("SetMode"), 0u);
  EXPECT_EQ(info->width, 1024);
}

TEST_F(DisplayMode, ListGoesOnAfterTenSecondsWithoutAKey) {
  fake::console_input input(fw);
  // Mode 5 is current here, so the star moves away from 0. Running out of time is a normal end and
  // prints no error.
  fake::graphics_output gop(fw, listed_modes(), 5, true);
  EXPECT_EQ(select("list"), efi_success);
  EXPECT_NE(fw.console_text().find("Mode   5 * : Resolution 800x600-rgb\r\n"), std::string::npos);
  EXPECT_NE(fw.console_text().find("Mode   0   : Resolution 1024x768-bgr\r\n"), std::string::npos);
  EXPECT_EQ(fw.clock(), ten_seconds);
  EXPECT_EQ(fw.call_count("Stall"), 0u);
  EXPECT_EQ(fw.console_text().find("ERROR"), std::string::npos);
  EXPECT_EQ(gop.set_modes, std::vector<uint32_t>{});
  EXPECT_EQ(info->width, 800);
}

TEST_F(DisplayMode, ListWithoutConsoleInputStallsTenSeconds) {
  // No console_input is made, so no key can be waited for, and the step falls back to one Stall
  // for the whole ten seconds.
  fake::graphics_output gop(fw, listed_modes(), 0, true);
  EXPECT_EQ(select("list"), efi_success);
  EXPECT_EQ(fw.console_text(),
            mode_list + "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n");
  EXPECT_EQ(fw.call_count("Stall"), 1u);
  EXPECT_EQ(fw.clock(), ten_seconds);
  EXPECT_EQ(fw.call_count("SetMode"), 0u);
}

TEST_F(DisplayMode, ListAfterAKeyThatCannotBeRead) {
  fake::console_input input(fw);
  input.press({0, u'x'});
  // The key ends the wait but reading it fails. The search below takes prompt and error as one
  // string, so nothing may be printed between them.
  fw.fail_call("ReadKeyStroke", 1, efi_device_error);
  fake::graphics_output gop(fw, listed_modes(), 0, true);
  EXPECT_EQ(select("list"), efi_success);
  EXPECT_NE(fw.console_text().find("\r\nPress any key to continue (or wait 10 seconds)\r\n"
                                   "EFI stub: ERROR: Unable to read key, continuing in 10 "
                                   "seconds\r\n"),
            std::string::npos);
  EXPECT_EQ(fw.call_count("Stall"), 1u);
}

TEST_F(DisplayMode, FailedSetModeKeepsTheModeTheFirmwareStillHas) {
  fake::graphics_output gop(fw, standard_modes(), 0, true);
  // A refused mode change is not a failure of the step: the record describes the mode still in
  // use, here 0.
  fw.fail_call("SetMode", 1, efi_device_error);
  EXPECT_EQ(select("mode=1"), efi_success);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to set requested mode\r\n");
  EXPECT_EQ(info->width, 1024);
  EXPECT_EQ(info->frame_buffer_base_low, 0x80000000u);
}

TEST_F(DisplayMode, AModeChangeThatLosesTheFrameBufferFails) {
  struct loss_case {
    const char *what;
    bool set_mode_fails;
    void (*lose)(fake::graphics_output &);
  };
  // What counts is the mode in use after SetMode, whether that call failed or worked. If it leaves
  // no linear frame buffer, the step must fail and fill nothing, rather than describe the old
  // mode.
  const loss_case cases[] = {
      {"failed, blit only", true,
       [](fake::graphics_output &g) { g.current_info.pixel_format = pixel_blt_only; }},
      {"failed, no information", true, [](fake::graphics_output &g) { g.mode.info = nullptr; }},
      {"done, no information", false, [](fake::graphics_output &g) { g.mode.info = nullptr; }},
  };
  for (const loss_case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::graphics_output gop(fw, standard_modes(), 0, true);
    // The cases share one firmware and its counts run on, so the call to catch is the count so far
    // plus one.
    fw.on_call("SetMode", fw.call_count("SetMode") + 1, [&] { c.lose(gop); });
    if (c.set_mode_fails) {
      fw.fail_call("SetMode", fw.call_count("SetMode") + 1, efi_device_error);
    }
    info = nullptr;
    EXPECT_EQ(select("mode=1"), efi_not_found);
    EXPECT_TRUE(record_untouched());
    // Gives the record back before the next case installs its own; the null afterwards makes
    // TearDown expect an empty pool.
    remove_display_info_table(info);
    info = nullptr;
  }
}

TEST_F(DisplayMode, FrameBufferAtFourGiB) {
  // This is 2 to the power 32, so the low word is 0 and the high word 1. A reader of the low word
  // alone would find address 0, hence the extra flag.
  fake::graphics_output gop(fw, {mode_of(800, 600, bgr, 0x100000000)}, 0, true);
  EXPECT_EQ(select(), efi_success);
  EXPECT_EQ(info->frame_buffer_base_low, 0u);
  EXPECT_EQ(info->frame_buffer_base_high, 1u);
  EXPECT_EQ(info->display_flags, display_flag_filled | display_flag_base_above_4g);
}

TEST_F(DisplayMode, HandleArrayFailuresAreTheResult) {
  fake::graphics_output gop(fw, standard_modes(), 0, true);
  fw.fail_call("AllocatePool", 2, efi_out_of_resources);  // the first is the record's
  EXPECT_EQ(select(), efi_out_of_resources);
  EXPECT_EQ(fw.call_count("LocateHandle"), 1u) << "only the probe";
  EXPECT_TRUE(record_untouched());

  // Call 1 was the first probe, call 2 will be the second probe, and call 3 is the step's own
  // request for the handles.
  fw.fail_call("LocateHandle", 3, efi_device_error);  // after the second probe
  // Must come before select() overwrites info, or the first record would stay allocated and
  // TearDown would count it.
  remove_display_info_table(info);
  EXPECT_EQ(select(), efi_device_error);
  EXPECT_EQ(fw.call_count("HandleProtocol"), 0u);
  EXPECT_TRUE(record_untouched());
}

TEST_F(DisplayMode, NoHandleIsReadBeyondTheArray) {
  fake::graphics_output a(fw, {mode_of(640, 480, pixel_blt_only)});
  fake::graphics_output b(fw, {mode_of(640, 480, pixel_blt_only)});
  // The firmware claims 64 handles more than there are. The step must stay within the array it
  // allocated, so HandleProtocol is called once for each of the two real outputs.
  fw.located_handles_overstated_by = 64 * sizeof(efi_handle);
  EXPECT_EQ(select(), efi_not_found);
  EXPECT_EQ(fw.call_count("HandleProtocol"), 2u);
}

}  // namespace
