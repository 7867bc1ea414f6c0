// The load options, as any firmware or boot manager may store them, turned
// into the kernel's command line and parsed into the loader's options.
//
// Input: the load options' bytes (LoadOptionsSize is their count, an odd
// byte included), placed right before an unreadable page (after the odd
// byte's unit: the options start on a unit's boundary, as pool memory does).
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/utf8.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/boot_options.h"
#include "uefi/command_line.h"

namespace {

constexpr uint32_t arena_size = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reset_loader_globals();
  fake::firmware fw(arena_size);
  std::u16string units((size + 1) / 2, u'\0');
  std::memcpy(units.data(), data, size);
  fw.set_load_options_before_guard_page(units, uint32_t(units.size() * sizeof(char16_t)));
  fw.loaded_image.load_options_size = uint32_t(size);

  uint32_t line_size = 0;
  char *line = command_line_from_load_options(&fw.loaded_image, &line_size);
  fuzz_expect(line != nullptr, "no command line though the pool has room");
  const size_t length = std::strlen(line);
  fuzz_expect(length + 1 == line_size, "the command line is not as long as its size says");
  fuzz_expect(line_size <= command_line_limit, "the command line is longer than its limit");
  fuzz_expect(is_whole_utf8(reinterpret_cast<const uint8_t *>(line), length),
              "the command line is no whole UTF-8");
  fuzz_expect(!fw.written_past_end(line), "the command line was written past its buffer");

  const std::string before(line);
  fuzz_expect(parse_boot_options(line) == efi_success, "parsing failed though the pool has room");
  fuzz_expect(before == line, "parsing changed the command line");
  fuzz_expect(console_log_level == console_level_default ||
                  console_log_level == console_level_quiet ||
                  console_log_level == console_level_debug,
              "a console level that no option sets");
  return 0;
}
