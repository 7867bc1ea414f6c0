/*
 * Serves a byte vector through LoadFile and lets a test replace chosen answers. The constructor
 * installs the device path and the protocol on one new handle. load_file gets from the protocol
 * pointer back to the provider, logs the call, works out the file's own answer and then looks for
 * a scripted one.
 */
#include "tests/unit/fake_firmware/fake_load_file2.h"

#include <cstring>
#include <type_traits>

namespace fake {

namespace {

efi_status load_file(efi_load_file2_protocol *self, efi_device_path *file_path,
                     uint8_t boot_policy, uint32_t *buffer_size, void *buffer) {
  // The cast holds because protocol is the first member of a standard-layout struct, which the
  // constructor's static_assert checks.
  auto *provider = reinterpret_cast<load_file2_interface *>(self)->provider;
  firmware::current().note("LoadFile");
  // Logged before *buffer_size is overwritten, so the record keeps the caller's value; a null
  // pointer is logged as 0.
  provider->calls.push_back({file_path, boot_policy, buffer_size ? *buffer_size : 0, buffer});
  efi_status status;
  const uint32_t size = static_cast<uint32_t>(provider->file.size());
  if (boot_policy != 0) {
    status = efi_unsupported;
  } else if (file_path == nullptr || buffer_size == nullptr) {
    status = efi_invalid_parameter;
  } else if (file_path->type != efi_end_device_path ||
             file_path->sub_type != efi_end_entire_device_path) {
    status = efi_not_found;
  } else if (buffer == nullptr || *buffer_size < size) {
    *buffer_size = size;
    status = efi_buffer_too_small;
  } else {
    if (size != 0) {  // an empty file has no bytes to copy from
      std::memcpy(buffer, provider->file.data(), size);
    }
    *buffer_size = size;
    status = efi_success;
  }
  // This call is already in the log, so the log's size is its number, 1 for the first. A scripted
  // status undoes nothing: a buffer filled above stays filled.
  auto answer = provider->answers.find(static_cast<uint32_t>(provider->calls.size()));
  if (answer == provider->answers.end()) {
    return status;
  }
  if (answer->second.size && buffer_size != nullptr) {
    *buffer_size = *answer->second.size;
  }
  return answer->second.status;
}

}  // namespace

load_file2_provider::load_file2_provider(firmware &fw, std::vector<uint8_t> device_path,
                                         std::vector<uint8_t> contents)
    : interface{{load_file}, this}, handle(fw.new_handle()), path(std::move(device_path)),
      file(std::move(contents)) {
  static_assert(std::is_standard_layout_v<load_file2_interface>);
  fw.install_protocol(handle, efi_device_path_protocol_guid, path.data());
  fw.install_protocol(handle, efi_load_file2_protocol_guid, &interface.protocol);
}

std::vector<uint8_t> initrd_media_path_bytes() {
  return {0x04, 0x03, 20,   0,    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
          0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 4,    0};
}

}  // namespace fake
