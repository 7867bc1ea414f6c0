// Files named by "initrd=" or "dtb=" in any load options, read from a
// volume whose files report any size and deliver any Read counts.
//
// Input: one byte of setup (bit 0: the option is "dtb=", else "initrd=";
// bit 1: the firmware converts device-path text; bit 2: a soft limit below
// the hard one), one byte of file count (mod 4), then per file, named "a",
// "b", "c" in that order: two bytes of length (mod 4097), a flags byte
// (bit 0: GetInfo reports five more bytes as the size instead), one byte
// of Read chunk (0: whole), one byte added to the first Read's count, and
// when flagged the reported size; then the load options' bytes, right
// before an unreadable page.
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "tests/unit/fake_firmware/fake_device_path_text.h"
#include "tests/unit/fake_firmware/fake_file_system.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/file_loading.h"

namespace {

constexpr uint32_t arena_size = 4u << 20;
constexpr uint32_t largest_file = 4096;
constexpr uint32_t most_files = 4;
constexpr char16 initrd_option[] = u"initrd=";
constexpr char16 dtb_option[] = u"dtb=";
constexpr uint32_t soft_limit = 0x40000000;
constexpr uint32_t hard_limit = 0xffffffff;

fake::volume_file file_from(fuzz_input &input, uint8_t fill) {
  fake::volume_file file;
  const uint32_t length = (input.byte() | uint32_t(input.byte()) << 8) % (largest_file + 1);
  const uint8_t flags = input.byte();
  file.read_chunk = input.byte();
  file.overstated_count = input.byte();
  if (flags & 1) {
    uint64_t reported = input.word();
    reported |= uint64_t(input.byte()) << 32;
    file.reported_size = reported;
  }
  file.data.assign(length, fill);
  return file;
}

// Every loaded byte is there, in pages the loader owns.
void check_loaded(const fake::firmware &fw, uint32_t address, uint32_t size) {
  bool inside = false;
  for (const fake::page_range &range : fw.allocated_pages()) {
    inside = inside || (range.start <= address &&
                        address + uint64_t(size) <= range.start + uint64_t(range.pages) * 4096);
  }
  fuzz_expect(inside, "the loaded files lie outside the loader's pages");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  const uint8_t setup = input.byte();
  reset_loader_globals();
  path_from_text_protocol = nullptr;
  fake::firmware fw(arena_size);
  fake::file_system volume(fw);
  fw.loaded_image.device_handle = volume.handle;
  std::unique_ptr<fake::device_path_from_text> text;
  if (setup & 2) {
    text = std::make_unique<fake::device_path_from_text>(fw);
  }
  const uint32_t files = input.byte() % most_files;
  for (uint32_t i = 0; i < files; ++i) {
    volume.files[std::u16string(1, char16(u'a' + i))] = file_from(input, uint8_t(0x61 + i));
  }
  std::u16string units((input.size + 1) / 2, u'\0');
  if (input.size != 0) {
    std::memcpy(units.data(), input.data, input.size);
  }
  fw.set_load_options_before_guard_page(units, uint32_t(units.size() * sizeof(char16)));
  fw.loaded_image.load_options_size = uint32_t(input.size);

  const bool dtb = setup & 1;
  const char16 *option = dtb ? dtb_option : initrd_option;
  const int32_t option_size = int32_t((dtb ? sizeof(dtb_option) : sizeof(initrd_option)) - 2);
  uint32_t address = 0xdeadbeef, loaded = 0xdeadbeef;
  const efi_status status = load_files_from_command_line(
      &fw.loaded_image, option, option_size, setup & 4 ? soft_limit : hard_limit, hard_limit,
      &address, &loaded);
  fuzz_expect(volume.open_handles() == 0, "a file or volume was left open");
  if (status == efi_success) {
    fuzz_expect(loaded != 0, "success with nothing loaded");
    check_loaded(fw, address, loaded);
  } else {
    fuzz_expect(fw.allocated_pages().empty(), "a failed load kept its pages");
    if (status == efi_not_ready) {
      fuzz_expect(address == 0 && loaded == 0, "nothing loaded, and the outputs say otherwise");
    } else {
      fuzz_expect(address == 0xdeadbeef && loaded == 0xdeadbeef,
                  "a failed load changed its outputs");
    }
  }
  return 0;
}
