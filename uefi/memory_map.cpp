/*
 * Reads the firmware's memory map in two calls: one with no buffer to learn the sizes, and one
 * into a block with spare room. The block can be published before the second call.
 * reread_memory_map repeats that second call on an existing block, so a changed map can be picked
 * up without an allocation that would change it again.
 */
#include "uefi/memory_map.h"

#include "uefi/firmware.h"
#include "uefi/kernel_records.h"

namespace {

constexpr uint32_t descriptor_alignment = 8;

bool descriptor_size_is_walkable(uint32_t desc_size) {
  return desc_size >= sizeof(efi_memory_descriptor) && desc_size % descriptor_alignment == 0;
}

// Room for the reported map and the spare descriptors, with the header
// still addressable; 0 when that does not fit in 32 bits.
uint32_t room_for_map(uint32_t reported_size, uint32_t desc_size) {
  uint64_t room = static_cast<uint64_t>(reported_size) +
                  static_cast<uint64_t>(memory_map_spare_descriptors) * desc_size;
  return room + sizeof(memory_map_buffer) > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(room);
}

void withdraw_published_map() {
  withdraw_kernel_record(boot_memory_map_table_guid);
}

}  // namespace

bool memory_map_is_walkable(const memory_map_buffer *map) {
  return descriptor_size_is_walkable(map->desc_size) && map->map_size <= map->buff_size;
}

efi_status reread_memory_map(memory_map_buffer *map) {
  // The firmware takes this field as the buffer's size and overwrites it with the bytes used, so
  // it must be reset before every read.
  map->map_size = map->buff_size;
  efi_status status = boot_services()->get_memory_map(
      &map->map_size, reinterpret_cast<efi_memory_descriptor *>(memory_map_descriptors(map)),
      &map->map_key, &map->desc_size, &map->desc_ver);
  if (status == efi_success && !memory_map_is_walkable(map)) {
    return efi_load_error;
  }
  return status;
}

efi_status fetch_memory_map(memory_map_buffer **out, bool publish) {
  uint32_t reported_size = 0;
  uint32_t key, desc_size, desc_ver;
  efi_status status =
      boot_services()->get_memory_map(&reported_size, nullptr, &key, &desc_size, &desc_ver);
  // Too small is the expected answer to an empty buffer; any other status, success included, gives
  // no usable size.
  if (status != efi_buffer_too_small || !descriptor_size_is_walkable(desc_size)) {
    return efi_load_error;
  }
  uint32_t room = room_for_map(reported_size, desc_size);
  if (room == 0) {
    return efi_load_error;
  }

  void *block;
  status = boot_services()->allocate_pool(publish ? efi_acpi_reclaim_memory : efi_loader_data,
                                          room + sizeof(memory_map_buffer), &block);
  if (status != efi_success) {
    return status;
  }
  auto *map = static_cast<memory_map_buffer *>(block);
  if (publish) {
    status =
        publish_kernel_record(boot_memory_map_table_guid, map, room + sizeof(memory_map_buffer));
    if (status != efi_success) {
      boot_services()->free_pool(map);
      return status;
    }
  }

  // Must be set before the read, which takes its buffer size from here.
  map->buff_size = room;
  status = reread_memory_map(map);
  if (status != efi_success) {
    // Withdrawn before the block is freed, so that neither the firmware's table nor the list is
    // left pointing at released memory.
    if (publish) {
      withdraw_published_map();
    }
    boot_services()->free_pool(map);
    return status;
  }
  *out = map;
  return efi_success;
}
