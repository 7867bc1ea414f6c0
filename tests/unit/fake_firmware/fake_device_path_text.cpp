/*
 * Builds device paths as byte vectors and serves text conversion from them. device_path_node
 * writes the four-byte header that the other builders rely on, and device_path_of joins nodes and
 * closes them. A conversion looks its text up in paths, falls back to one file-path node, and
 * copies the result into a pool block.
 */
#include "tests/unit/fake_firmware/fake_device_path_text.h"

#include <cstring>
#include <stdexcept>

namespace fake {

namespace {

device_path_from_text *instance = nullptr;

// A hardware node of the vendor kind: its data are the device's number.
constexpr uint8_t hardware_device_path = 0x01;
constexpr uint8_t hardware_vendor_dp = 0x04;

}  // namespace

std::vector<uint8_t> device_path_node(uint8_t type, uint8_t sub_type,
                                      const std::vector<uint8_t> &data,
                                      std::optional<uint16_t> length) {
  // The length counts the header too: 17 data bytes give 21, stored as 0x15, 0x00. A length given
  // by the caller changes this field alone, not the bytes that follow.
  uint16_t size = length.value_or(static_cast<uint16_t>(sizeof(efi_device_path) + data.size()));
  std::vector<uint8_t> node = {type, sub_type, static_cast<uint8_t>(size & 0xff),
                               static_cast<uint8_t>(size >> 8)};
  node.insert(node.end(), data.begin(), data.end());
  return node;
}

std::vector<uint8_t> file_path_node(const std::u16string &path) {
  // The extra unit is for the NUL that c_str() supplies; two characters give 6 data bytes.
  std::vector<uint8_t> data((path.size() + 1) * sizeof(char16));
  std::memcpy(data.data(), path.c_str(), data.size());
  return device_path_node(efi_media_device_path, efi_media_file_path_dp, data);
}

std::vector<uint8_t> device_node(uint8_t number) {
  // Sixteen filler bytes take the place of the vendor GUID, so two devices differ just in the last
  // byte.
  std::vector<uint8_t> data(16, 0x5d);
  data.push_back(number);
  return device_path_node(hardware_device_path, hardware_vendor_dp, data);
}

std::vector<uint8_t> device_path_of(const std::vector<std::vector<uint8_t>> &nodes) {
  std::vector<uint8_t> path;
  for (const auto &node : nodes) {
    path.insert(path.end(), node.begin(), node.end());
  }
  const std::vector<uint8_t> end = device_path_node(0x7f, 0xff, {});
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

device_path_from_text::device_path_from_text(firmware &fw) : handle(fw.new_handle()), fw_(fw) {
  if (instance != nullptr) {
    throw std::logic_error("only one fake device-path-from-text protocol at a time");
  }
  instance = this;
  protocol.convert_text_to_device_path = convert_text_to_device_path;
  fw.install_protocol(handle, efi_device_path_from_text_protocol_guid, &protocol);
}

device_path_from_text::~device_path_from_text() {
  instance = nullptr;
}

efi_device_path *device_path_from_text::convert_text_to_device_path(const char16 *text) {
  device_path_from_text &self = *instance;
  self.fw_.note("ConvertTextToDevicePath");
  std::u16string units = units_of(text);
  self.converted.push_back(units);
  auto known = self.paths.find(units);
  std::vector<uint8_t> path;
  if (known == self.paths.end()) {
    path = device_path_of({file_path_node(units)});
  } else if (!known->second) {
    // The text has been noted and recorded by now, but no pool block is made.
    return nullptr;
  } else {
    path = *known->second;
  }
  void *block = self.fw_.firmware_pool(static_cast<uint32_t>(path.size()));
  std::memcpy(block, path.data(), path.size());
  return static_cast<efi_device_path *>(block);
}

}  // namespace fake
