// A firmware driver that serves one file through the load-file-2 protocol
// on a device path of its own, as edk2 serves QEMU's -initrd: asked with
// no buffer or one too small, it gives the file's size and
// EFI_BUFFER_TOO_SMALL; otherwise it copies the file and gives its size.
// Asked for anything but the end of its own path, or as a boot selection,
// it refuses, as that driver does.
#ifndef VARKO_TESTS_FAKE_LOAD_FILE2_H
#define VARKO_TESTS_FAKE_LOAD_FILE2_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/efi/load_file2.h"

namespace fake {

// One LoadFile call as the loader made it.
struct load_file_call {
  const efi_device_path *file_path;
  uint8_t boot_policy;
  uint32_t buffer_size;  // as passed in
  const void *buffer;
};

// What the nth call answers in place of the file's own answer, after it
// did what the file says: its status, and the size it reports when given.
struct load_file_answer {
  efi_status status;
  std::optional<uint32_t> size;
};

struct load_file2_provider;

// The protocol as installed: LoadFile's self pointer leads back to its
// provider.
struct load_file2_interface {
  efi_load_file2_protocol protocol;
  load_file2_provider *provider;
};

struct load_file2_provider {
  // Installs the provider on a new handle of fw, with the device path of
  // these bytes (end node included) beside it.
  load_file2_provider(firmware &fw, std::vector<uint8_t> device_path, std::vector<uint8_t> file);
  load_file2_provider(const load_file2_provider &) = delete;
  load_file2_provider &operator=(const load_file2_provider &) = delete;

  load_file2_interface interface;
  efi_handle handle;
  std::vector<uint8_t> path;
  std::vector<uint8_t> file;
  std::map<uint32_t, load_file_answer> answers;  // by call, 1-based
  std::vector<load_file_call> calls;
};

// The 24 bytes of the vendor media path on which a firmware serves an
// initial RAM disk, written out as the firmware has them.
std::vector<uint8_t> initrd_media_path_bytes();

}  // namespace fake

#endif
