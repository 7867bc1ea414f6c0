// The initial RAM disk from a firmware's load-file-2 provider that reports
// any size on either call, or fails either call.
//
// Input: a byte of setup (bit 0: "noinitrd"), two bytes of the disk's
// length (mod 4097), then for each of the two LoadFile calls a byte of
// answer (bits 0-1: the provider's own answer, success, buffer too small
// or a device error; bit 2: a size of its own follows, four bytes).
#include <optional>

#include "tests/fuzz/fuzz_input.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_load_file2.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "uefi/boot_options.h"
#include "uefi/efi/config_tables.h"
#include "uefi/initial_ramdisk.h"

namespace {

constexpr uint32_t arena_size = 4u << 20;
constexpr uint32_t largest_disk = 4096;
constexpr uint32_t soft_limit = 0x40000000;
constexpr uint32_t hard_limit = 0xffffffff;
constexpr efi_status statuses[4] = {0, efi_success, efi_buffer_too_small, efi_device_error};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  const uint8_t setup = input.byte();
  const uint32_t length = (input.byte() | uint32_t(input.byte()) << 8) % (largest_disk + 1);
  reset_loader_globals();
  reset_machine();
  option_noinitrd = setup & 1;
  fake::firmware fw(arena_size);
  fake::load_file2_provider provider(fw, fake::initrd_media_path_bytes(),
                                     std::vector<uint8_t>(length, 0x42));
  for (uint32_t call = 1; call <= 2; ++call) {
    const uint8_t answer = input.byte();
    std::optional<uint32_t> reported;
    if (answer & 4) {
      reported = input.word();
    }
    if ((answer & 3) != 0 || reported) {
      // Status 0 with a size of its own: success, as the file's answer says.
      provider.answers[call] = {(answer & 3) != 0 ? statuses[answer & 3] : efi_success, reported};
    }
  }

  initrd_record *record = nullptr;
  const efi_status status = load_initial_ramdisk(&fw.loaded_image, soft_limit, hard_limit, &record);
  if (status == efi_success && record != nullptr) {
    bool inside = false;
    for (const fake::page_range &range : fw.allocated_pages()) {
      inside = inside || (range.start <= record->base &&
                          record->base + uint64_t(record->size) <=
                              range.start + uint64_t(range.pages) * 4096);
    }
    fuzz_expect(inside, "the disk's record claims memory outside its pages");
  } else if (status != efi_success) {
    fuzz_expect(fw.allocated_pages().empty(), "a failed load kept the disk's pages");
  }
  return 0;
}
