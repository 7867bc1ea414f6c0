/*
 * Prepares the descriptors that tell the firmware where its runtime regions will live in virtual
 * memory. The buffer is allocated first, while pool calls are still allowed; the assignment then
 * walks the final map, writes each runtime descriptor's virtual start in place and packs copies
 * into that buffer. If the firmware refuses the new map, the same descriptors are marked as
 * unmapped.
 */
#include "uefi/runtime_map.h"

#include "boot/string_routines.h"
#include "uefi/alignment.h"
#include "uefi/boot_options.h"
#include "uefi/firmware.h"

namespace {

constexpr uint64_t small_alignment = 0x10000;
constexpr uint64_t large_alignment = 0x200000;
constexpr uint64_t no_virtual_address = ~0ull;

bool is_runtime(const efi_memory_descriptor &d) {
  return (d.attribute & efi_memory_runtime) != 0;
}

// Places the region of d at the next free virtual address that keeps its
// offset within the alignment; returns the next free address after it.
uint64_t place_region(efi_memory_descriptor &d, uint64_t base) {
  uint64_t end = d.physical_start + d.number_of_pages * efi_page_size;
  // Size counts from the 64 KiB boundary below the start, so the leading offset is reserved too.
  // One page at 0x12345000 with base 0x20000000 gives size 0x6000, virtual start 0x20005000 and
  // next base 0x20006000, which the following region rounds up to at least 0x20010000.
  uint64_t size = end - (d.physical_start & ~(small_alignment - 1));
  bool large = size >= large_alignment && d.physical_start % large_alignment == 0;
  base = align_up(base, large ? large_alignment : small_alignment);
  d.virtual_start = base + d.physical_start % small_alignment;
  return base + size;
}

}  // namespace

efi_status alloc_runtime_map_buffer(uint8_t **runtime_map, uint32_t *size) {
  uint32_t map_size = 0;
  uint32_t key, desc_size, desc_ver;
  // A size of zero makes the firmware report the size it needs, so "buffer too small" is the one
  // expected answer.
  if (boot_services()->get_memory_map(&map_size, nullptr, &key, &desc_size, &desc_ver) !=
      efi_buffer_too_small) {
    return efi_load_error;
  }
  void *buffer;
  efi_status status = boot_services()->allocate_pool(efi_loader_data, map_size, &buffer);
  if (status == efi_success) {
    *runtime_map = static_cast<uint8_t *>(buffer);
    *size = map_size;
  }
  return status;
}

efi_status assign_runtime_virtual_addresses(uint8_t *first, uint32_t map_size,
                                            uint32_t desc_size, uint8_t *runtime_map,
                                            uint32_t runtime_map_size, uint32_t *count) {
  *count = 0;
  uint64_t base = runtime_virtual_base;
  uint32_t descriptors = memory_descriptor_count(map_size, desc_size);
  for (uint32_t i = 0; i < descriptors; ++i) {
    efi_memory_descriptor &d = *memory_descriptor_at(first, desc_size, i);
    if (!is_runtime(d)) {
      continue;
    }
    d.virtual_start = d.physical_start;
    if (option_novamap) {
      continue;
    }
    // Dividing gives the whole descriptors that fit, and cannot overflow as multiplying the count
    // could.
    if (runtime_map_size / desc_size <= *count) {
      return efi_buffer_too_small;
    }
    base = place_region(d, base);
    memcpy(runtime_map + *count * desc_size, &d, desc_size);
    ++*count;
  }
  return efi_success;
}

void mark_runtime_regions_unmapped(memory_map_buffer *map) {
  uint8_t *first = memory_map_descriptors(map);
  uint32_t descriptors = memory_descriptor_count(map->map_size, map->desc_size);
  for (uint32_t i = 0; i < descriptors; ++i) {
    efi_memory_descriptor &d = *memory_descriptor_at(first, map->desc_size, i);
    if (is_runtime(d)) {
      d.virtual_start = no_virtual_address;
    }
  }
}
