// The device-path-from-text protocol for the fake firmware, on a handle of
// its own, and device-path nodes for tests to build paths from.
// ConvertTextToDevicePath answers from the test's table of texts; any
// other text becomes a path of one file-path node holding the text, as a
// firmware makes of a plain path. Each path is a fresh firmware pool block
// that the caller is to free. Its calls are noted in the firmware's log.
// One instance at a time.
#ifndef VARKO_TESTS_FAKE_DEVICE_PATH_TEXT_H
#define VARKO_TESTS_FAKE_DEVICE_PATH_TEXT_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/efi/device_path.h"

namespace fake {

// A node of this type and subtype around data; its length may be given
// to make a malformed node.
std::vector<uint8_t> device_path_node(uint8_t type, uint8_t sub_type,
                                      const std::vector<uint8_t> &data,
                                      std::optional<uint16_t> length = std::nullopt);
// A media file-path node: the path's units and a NUL.
std::vector<uint8_t> file_path_node(const std::u16string &path);
// A hardware node standing for a device, told apart by its number.
std::vector<uint8_t> device_node(uint8_t number);
// The nodes one after another and the end node.
std::vector<uint8_t> device_path_of(const std::vector<std::vector<uint8_t>> &nodes);

class device_path_from_text {
public:
  explicit device_path_from_text(firmware &fw);
  ~device_path_from_text();
  device_path_from_text(const device_path_from_text &) = delete;
  device_path_from_text &operator=(const device_path_from_text &) = delete;

  // The path made of a text; nullopt: the conversion gives null.
  std::map<std::u16string, std::optional<std::vector<uint8_t>>> paths;
  // Every text converted, in order.
  std::vector<std::u16string> converted;

  efi_device_path_from_text_protocol protocol{};
  efi_handle handle;

private:
  static efi_device_path *convert_text_to_device_path(const char16 *text);

  firmware &fw_;
};

}  // namespace fake

#endif
