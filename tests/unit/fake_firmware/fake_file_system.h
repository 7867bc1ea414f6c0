// A volume for the fake firmware: a simple file system over an in-memory
// table of files, on a handle of its own (with a device path when given,
// so that LocateDevicePath can find it). Its calls (OpenVolume, Open,
// GetInfo, Read, Close) go through the firmware's log, so fail_call and
// on_call reach them. Several volumes can exist at once.
#ifndef VARKO_TESTS_FAKE_FILE_SYSTEM_H
#define VARKO_TESTS_FAKE_FILE_SYSTEM_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/efi/simple_file_system.h"

namespace fake {

// A file as the volume serves it, and the ways a firmware gets it wrong.
struct volume_file {
  std::vector<uint8_t> data;
  // GetInfo's FileSize; unset: the size of data.
  std::optional<uint64_t> reported_size = std::nullopt;
  // GetInfo's name; unset: the last part of the name it was opened by.
  std::optional<std::u16string> info_name = std::nullopt;
  // Each Read delivers at most this many bytes (0: all that is asked).
  uint32_t read_chunk = 0;
  // Added to the count that the first Read reports (without more bytes
  // being written): a firmware that claims more than it was asked for.
  uint32_t overstated_count = 0;
};

class file_system {
public:
  // device_path: the volume's path, whole nodes and the end node; empty:
  // no device-path protocol on its handle.
  explicit file_system(firmware &fw, std::vector<uint8_t> device_path = {});
  file_system(const file_system &) = delete;
  file_system &operator=(const file_system &) = delete;

  // Files by the exact name Open is given (from the root, e.g. u"dir\\a").
  std::map<std::u16string, volume_file> files;
  // Every name Open was given, found or not, and the modes it was asked
  // for.
  std::vector<std::u16string> opened;
  std::vector<uint64_t> open_modes;
  // Roots and files opened and not closed yet.
  uint32_t open_handles() const;

  efi_handle handle;
  std::vector<uint8_t> device_path;

  efi_simple_file_system_protocol *protocol() { return &volume_.protocol; }

private:
  struct volume_interface {
    efi_simple_file_system_protocol protocol;
    file_system *owner;
  };
  struct open_file {
    efi_file_protocol protocol;
    file_system *owner;
    volume_file *file;  // null for the root
    std::u16string name;
    uint64_t position;
    uint32_t empty_reads;
    bool closed;
  };

  static efi_status open_volume(efi_simple_file_system_protocol *self, efi_file_protocol **root);
  static efi_status open(efi_file_protocol *self, efi_file_protocol **new_handle,
                         const char16 *file_name, uint64_t open_mode, uint64_t attributes);
  static efi_status close(efi_file_protocol *self);
  static efi_status read(efi_file_protocol *self, uint32_t *buffer_size, void *buffer);
  static efi_status get_info(efi_file_protocol *self, const efi_guid *information_type,
                             uint32_t *buffer_size, void *buffer);
  efi_file_protocol *new_open_file(volume_file *file, const std::u16string &name);

  volume_interface volume_{};
  std::vector<std::unique_ptr<open_file>> open_files_;
};

}  // namespace fake

#endif
