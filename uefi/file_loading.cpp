#include "uefi/file_loading.h"

#include "boot/string_routines.h"
#include "uefi/command_line.h"
#include "uefi/firmware.h"
#include "uefi/log.h"
#include "uefi/page_allocation.h"

efi_device_path_from_text_protocol *path_from_text_protocol = nullptr;

namespace {

constexpr char16 forward_slash = u'/';
constexpr char16 backslash = u'\\';

bool ends_name(char16 unit) {
  return unit == 0 || unit == u' ' || unit == u'\n';
}

uint32_t node_length(const efi_device_path *node) {
  return node->length[0] | node->length[1] << 8;
}

// The path name of a file-path node, however short or long the node says
// it is: never more than the name area holds.
void copy_node_name(const efi_device_path *node, char16 *name) {
  uint32_t length = node_length(node);
  uint32_t units = length > sizeof(*node) ? (length - sizeof(*node)) / sizeof(char16) : 0;
  if (units > file_name_units - 1) {
    units = file_name_units - 1;
  }
  memcpy(name, node + 1, units * sizeof(char16));
  name[units] = 0;
}

// The root of the volume that the device path names; the file part of
// the path replaces the name. EFI_NOT_FOUND when no volume serves it.
efi_status open_volume_of_path(efi_device_path *path, char16 *name, efi_file_protocol **root) {
  efi_device_path *remaining = path;
  efi_handle handle;
  void *volume;
  if (boot_services()->locate_device_path(&efi_simple_file_system_protocol_guid, &remaining,
                                          &handle) != efi_success ||
      boot_services()->handle_protocol(handle, &efi_simple_file_system_protocol_guid,
                                       &volume) != efi_success) {
    return efi_not_found;
  }
  if (remaining->type != efi_media_device_path || remaining->sub_type != efi_media_file_path_dp) {
    log_printf(LOG_LEVEL_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n",
               remaining->type, remaining->sub_type);
    return efi_load_error;
  }
  copy_node_name(remaining, name);
  auto *file_system = static_cast<efi_simple_file_system_protocol *>(volume);
  efi_status status = file_system->open_volume(file_system, root);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to open volume\n");
  }
  return status;
}

// The name read as device-path text. EFI_UNSUPPORTED or EFI_NOT_FOUND
// when it names no volume (a plain path, or a firmware that cannot tell).
efi_status open_volume_named_by_text(char16 *name, efi_file_protocol **root) {
  if (path_from_text_protocol == nullptr) {
    void *protocol;
    if (boot_services()->locate_protocol(&efi_device_path_from_text_protocol_guid, nullptr,
                                         &protocol) != efi_success) {
      return efi_unsupported;
    }
    path_from_text_protocol = static_cast<efi_device_path_from_text_protocol *>(protocol);
  }
  efi_device_path *path = path_from_text_protocol->convert_text_to_device_path(name);
  if (path == nullptr) {
    return efi_not_found;
  }
  efi_status status = open_volume_of_path(path, name, root);
  boot_services()->free_pool(path);
  return status;
}

efi_status open_image_volume(const efi_loaded_image_protocol *image, efi_file_protocol **root) {
  void *volume;
  efi_status status = boot_services()->handle_protocol(
      image->device_handle, &efi_simple_file_system_protocol_guid, &volume);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  auto *file_system = static_cast<efi_simple_file_system_protocol *>(volume);
  status = file_system->open_volume(file_system, root);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to open volume\n");
  }
  return status;
}

efi_status open_root_for_name(const efi_loaded_image_protocol *image, char16 *name,
                              efi_file_protocol **root) {
  efi_status status = open_volume_named_by_text(name, root);
  if (status == efi_not_found || status == efi_unsupported) {
    status = open_image_volume(image, root);
  }
  return status;
}

void use_backslashes(char16 *name) {
  for (; *name != 0; ++name) {
    if (*name == forward_slash) {
      *name = backslash;
    }
  }
}

// Pages for new_total bytes holding the total bytes loaded so far; the old
// pages go back.
efi_status grow_buffer(uint32_t *buffer, uint32_t total, uint32_t new_total,
                       uint32_t soft_limit, uint32_t hard_limit) {
  uint32_t grown;
  efi_status status = efi_out_of_resources;
  if (soft_limit < hard_limit) {
    status = allocate_pages_below(new_total, &grown, soft_limit);
  }
  if (status == efi_out_of_resources) {
    status = allocate_pages_below(new_total, &grown, hard_limit);
  }
  if (status != efi_success) {
    return status;
  }
  if (total != 0) {
    memcpy(reinterpret_cast<void *>(grown), reinterpret_cast<const void *>(*buffer), total);
  }
  free_pages_for_size(total, *buffer);
  *buffer = grown;
  return efi_success;
}

// Appends the file's bytes to the buffer, growing it when the pages do not
// hold them. On failure the buffer is given back.
efi_status append_file(efi_file_protocol *file, file_info_with_name *info, uint32_t *buffer,
                       uint32_t *total, uint32_t soft_limit, uint32_t hard_limit) {
  uint32_t info_size = sizeof(*info);
  efi_status status = file->get_info(file, &efi_file_info_guid, &info_size, info);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to get file info\n");
    return status;
  }
  uint32_t new_total;
  if (!add_file_size(*total, info->info.file_size, &new_total)) {
    info->file_name[file_name_units - 1] = 0;
    log_printf(LOG_LEVEL_ERROR "ERROR: File too large to load: %ls\n", info->file_name);
    return efi_bad_buffer_size;
  }
  if (pages_for_size(new_total) > pages_for_size(*total)) {
    status = grow_buffer(buffer, *total, new_total, soft_limit, hard_limit);
    if (status != efi_success) {
      log_printf(LOG_LEVEL_ERROR "ERROR: Failed to allocate memory for files\n");
      return status;
    }
  }
  status = read_whole_file(file, reinterpret_cast<uint8_t *>(*buffer) + *total,
                           new_total - *total);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to read file\n");
    *total = new_total;  // the pages that are given back
    return status;
  }
  *total = new_total;
  return efi_success;
}

efi_status load_named_file(const efi_loaded_image_protocol *image, file_info_with_name *info,
                           uint32_t *buffer, uint32_t *total, uint32_t soft_limit,
                           uint32_t hard_limit) {
  efi_file_protocol *root;
  efi_status status = open_root_for_name(image, info->file_name, &root);
  if (status != efi_success) {
    return status;
  }
  use_backslashes(info->file_name);
  efi_file_protocol *file;
  status = root->open(root, &file, info->file_name, efi_file_mode_read, 0);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to open file: %ls\n", info->file_name);
  } else {
    status = append_file(file, info, buffer, total, soft_limit, hard_limit);
    file->close(file);
  }
  root->close(root);
  return status;
}

}  // namespace

bool next_file_name(load_option_cursor *cursor, const char16 *option, uint32_t option_units,
                    char16 *name) {
  const char16 *units = cursor->units;
  uint32_t count = cursor->count;
  uint32_t at = 0;
  while (option_units != 0 && at + option_units < count &&
         memcmp(units + at, option, option_units * sizeof(char16)) != 0) {
    ++at;
  }
  if (option_units == 0 || at + option_units >= count) {
    return false;
  }
  at += option_units;
  while (at < count && (units[at] == forward_slash || units[at] == backslash)) {
    ++at;
  }
  uint32_t length = 0;
  while (at < count && length < file_name_units - 1) {
    char16 unit = units[at++];
    if (ends_name(unit)) {
      break;
    }
    name[length++] = unit;
  }
  name[length] = 0;
  cursor->units = units + at;
  cursor->count = count - at;
  return true;
}

bool add_file_size(uint32_t total, uint64_t file_size, uint32_t *new_total) {
  if (file_size > largest_page_allocation - total) {
    return false;
  }
  *new_total = total + static_cast<uint32_t>(file_size);
  return true;
}

efi_status read_whole_file(efi_file_protocol *file, uint8_t *buffer, uint32_t size) {
  while (size != 0) {
    uint32_t count = size;
    efi_status status = file->read(file, &count, buffer);
    if (status != efi_success) {
      return status;
    }
    if (count == 0) {
      return efi_end_of_file;
    }
    if (count > size) {
      return efi_bad_buffer_size;
    }
    buffer += count;
    size -= count;
  }
  return efi_success;
}

efi_status load_files_from_command_line(efi_loaded_image_protocol *image, const char16 *option,
                                        int32_t option_size, uint32_t soft_limit,
                                        uint32_t hard_limit, uint32_t *address, uint32_t *size) {
  if (address == nullptr || size == nullptr) {
    return efi_invalid_parameter;
  }
  const char16 *options = static_cast<const char16 *>(image->load_options);
  uint32_t options_size = image->load_options_size;
  load_options_hook(&options, &options_size);
  load_option_cursor cursor{options, options != nullptr ? options_size / 2 : 0};
  uint32_t option_units = option_size > 0 ? static_cast<uint32_t>(option_size) / 2 : 0;

  file_info_with_name info;
  uint32_t buffer = 0;
  uint32_t total = 0;
  while (next_file_name(&cursor, option, option_units, info.file_name)) {
    efi_status status = load_named_file(image, &info, &buffer, &total, soft_limit, hard_limit);
    if (status != efi_success) {
      // All the named files or none.
      free_pages_for_size(total, buffer);
      return status;
    }
  }
  *address = buffer;
  *size = total;
  return total == 0 ? efi_not_ready : efi_success;
}
