/*
 * Serves files from an in-memory map through the simple file system and file protocols. Each
 * protocol structure is the first member of a larger record, so a static service casts the
 * interface pointer back to that record and finds its volume and file there. OpenVolume gives a
 * root, and Open on the root gives files. Close just marks a record, which stays in open_files_,
 * so a later call on that handle still finds it and is refused.
 */
#include "tests/unit/fake_firmware/fake_file_system.h"

#include <algorithm>
#include <cstring>

#include "uefi/efi/device_path.h"

namespace fake {

namespace {

// For dir\a this is a; a name without a backslash comes back whole.
std::u16string last_part(const std::u16string &name) {
  size_t slash = name.find_last_of(u'\\');
  return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

}  // namespace

file_system::file_system(firmware &fw, std::vector<uint8_t> path)
    : handle(fw.new_handle()), device_path(std::move(path)) {
  volume_.protocol.revision = 0x10000;
  volume_.protocol.open_volume = open_volume;
  volume_.owner = this;
  fw.install_protocol(handle, efi_simple_file_system_protocol_guid, &volume_.protocol);
  if (!device_path.empty()) {
    // The handle keeps this raw pointer into device_path, so the vector must not be resized or
    // replaced afterwards.
    fw.install_protocol(handle, efi_device_path_protocol_guid, device_path.data());
  }
}

uint32_t file_system::open_handles() const {
  return static_cast<uint32_t>(std::count_if(open_files_.begin(), open_files_.end(),
                                             [](const auto &f) { return !f->closed; }));
}

efi_file_protocol *file_system::new_open_file(volume_file *file, const std::u16string &name) {
  // The record has a heap block of its own, so the protocol address handed out stays valid when
  // open_files_ grows.
  auto opened_file = std::make_unique<open_file>();
  opened_file->protocol.revision = 0x10000;
  opened_file->protocol.open = open;
  opened_file->protocol.close = close;
  opened_file->protocol.read = read;
  opened_file->protocol.get_info = get_info;
  opened_file->owner = this;
  opened_file->file = file;
  opened_file->name = name;
  opened_file->position = 0;
  opened_file->empty_reads = 0;
  opened_file->closed = false;
  open_files_.push_back(std::move(opened_file));
  return &open_files_.back()->protocol;
}

efi_status file_system::open_volume(efi_simple_file_system_protocol *self,
                                    efi_file_protocol **root) {
  return firmware::serve("OpenVolume", [&](firmware &) {
    file_system &volume = *reinterpret_cast<volume_interface *>(self)->owner;
    *root = volume.new_open_file(nullptr, u"");
    return efi_success;
  });
}

efi_status file_system::open(efi_file_protocol *self, efi_file_protocol **new_handle,
                             const char16 *file_name, uint64_t open_mode, uint64_t attributes) {
  return firmware::serve("Open", [&](firmware &) {
    auto *directory = reinterpret_cast<open_file *>(self);
    file_system &volume = *directory->owner;
    std::u16string name = units_of(file_name);
    // Recorded before the checks, so names that are refused or not found are listed too.
    volume.opened.push_back(name);
    volume.open_modes.push_back(open_mode);
    if (directory->closed || directory->file != nullptr || attributes != 0) {
      return efi_invalid_parameter;
    }
    // The handle will point at the map's element. Adding other files leaves that address valid;
    // erasing this one while it is open does not.
    auto found = volume.files.find(name);
    if (found == volume.files.end()) {
      return efi_not_found;
    }
    *new_handle = volume.new_open_file(&found->second, name);
    return efi_success;
  });
}

efi_status file_system::close(efi_file_protocol *self) {
  return firmware::serve("Close", [&](firmware &) {
    auto *file = reinterpret_cast<open_file *>(self);
    if (file->closed) {
      return efi_invalid_parameter;
    }
    file->closed = true;
    return efi_success;
  });
}

efi_status file_system::read(efi_file_protocol *self, uint32_t *buffer_size, void *buffer) {
  return firmware::serve("Read", [&](firmware &) {
    auto *opened_file = reinterpret_cast<open_file *>(self);
    volume_file *file = opened_file->file;
    if (opened_file->closed || file == nullptr) {
      return efi_invalid_parameter;
    }
    // Limiting the position to the size keeps the subtraction from wrapping when data has become
    // shorter since the last read.
    uint64_t left = file->data.size() - std::min<uint64_t>(opened_file->position,
                                                           file->data.size());
    // With 10 bytes of data, position 4, a buffer of 8 and a read_chunk of 5, left is 6 and count
    // goes from 6 to 5.
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(*buffer_size, left));
    if (file->read_chunk != 0) {
      count = std::min(count, file->read_chunk);
    }
    // A caller that keeps reading an ended file would never stop: the
    // fake stops it, with a status no firmware gives at the end of a file.
    if (count == 0 && *buffer_size != 0 && ++opened_file->empty_reads > 100) {
      // Reached on the 101st empty read of one handle; requests for zero bytes are not counted.
      return efi_aborted;
    }
    if (count != 0) {  // an empty file has no bytes to copy from
      std::memcpy(buffer, file->data.data() + opened_file->position, count);
    }
    opened_file->position += count;
    *buffer_size = count + file->overstated_count;
    // Cleared in the file itself, so the next Read is honest through any handle.
    file->overstated_count = 0;
    return efi_success;
  });
}

efi_status file_system::get_info(efi_file_protocol *self, const efi_guid *information_type,
                                 uint32_t *buffer_size, void *buffer) {
  return firmware::serve("GetInfo", [&](firmware &) {
    auto *opened_file = reinterpret_cast<open_file *>(self);
    volume_file *file = opened_file->file;
    if (opened_file->closed || file == nullptr ||
        !same_guid(*information_type, efi_file_info_guid)) {
      return efi_unsupported;
    }
    std::u16string name = file->info_name.value_or(last_part(opened_file->name));
    // The name and its NUL follow the structure, so a one-letter name needs 4 bytes more than
    // sizeof(efi_file_info).
    uint32_t needed = static_cast<uint32_t>(sizeof(efi_file_info) +
                                            (name.size() + 1) * sizeof(char16));
    if (*buffer_size < needed) {
      *buffer_size = needed;
      return efi_buffer_too_small;
    }
    efi_file_info info{};
    info.size = needed;
    info.file_size = file->reported_size.value_or(file->data.size());
    // Rounded up to blocks of 512: 513 bytes report 1024 and an empty file 0. It follows data even
    // when reported_size replaces the file size.
    info.physical_size = (file->data.size() + 511) / 512 * 512;
    auto *out = static_cast<uint8_t *>(buffer);
    std::memcpy(out, &info, sizeof(info));
    std::memcpy(out + sizeof(info), name.c_str(), (name.size() + 1) * sizeof(char16));
    *buffer_size = needed;
    return efi_success;
  });
}

}  // namespace fake
