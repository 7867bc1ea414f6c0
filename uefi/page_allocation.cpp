/*
 * Allocates pages below 4 GiB in two ways. allocate_pages_below leaves the choice to the firmware
 * under an upper limit. allocate_pages_first_fit reads the memory map, computes one candidate per
 * descriptor and asks for that exact address until a request succeeds. Both reject a size of zero
 * or above largest_page_allocation, and both write *address only on success.
 */
#include "uefi/page_allocation.h"

#include "uefi/alignment.h"
#include "uefi/firmware.h"
#include "uefi/memory_map.h"

namespace {

constexpr uint32_t page_mask = efi_page_size - 1;
constexpr uint64_t addressable_end = 0x100000000ull;

bool size_gives_pages(uint32_t size) {
  return size != 0 && size <= largest_page_allocation;
}

bool is_power_of_two(uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// Where a block of rounded_size bytes can start inside the free range of
// descriptor d: false when it cannot lie there.
bool candidate_in(const efi_memory_descriptor &d, uint32_t rounded_size, uint32_t alignment,
                  uint32_t lowest, uint64_t &candidate) {
  if (d.type != efi_conventional_memory || (d.attribute & efi_memory_hot_pluggable) != 0) {
    return false;
  }
  // Rounding up can wrap for a start near the top of 64 bits; the comparison with physical_start
  // below catches that.
  candidate = align_up(d.physical_start > lowest ? d.physical_start : lowest, alignment);
  // The end is tested before the subtraction, which would otherwise wrap for a candidate above 4
  // GiB.
  if (candidate < d.physical_start || candidate >= addressable_end ||
      rounded_size > addressable_end - candidate) {
    return false;
  }
  // Pages from the range's start to the block's end, without forming the
  // range's end (a firmware's page count can be anything).
  uint64_t pages_used = (candidate - d.physical_start + rounded_size) / efi_page_size;
  return pages_used <= d.number_of_pages;
}

}  // namespace

efi_status allocate_pages_below(uint32_t size, uint32_t *address, uint32_t highest) {
  if (!size_gives_pages(size)) {
    return efi_invalid_parameter;
  }
  // No whole page ends at or below such a limit, and the rounding below would wrap round to the
  // top of memory.
  if (highest < page_mask) {
    return efi_out_of_resources;
  }
  // Rounds down to the last byte of a whole page: 0x12345678 becomes 0x12344FFF. For 0xFFFFFFFF
  // the sum wraps to 0 and the subtraction brings it back to 0xFFFFFFFF.
  efi_physical_address memory = ((highest + 1) & ~page_mask) - 1;
  efi_status status = boot_services()->allocate_pages(efi_allocate_max_address, efi_loader_data,
                                                      pages_for_size(size), &memory);
  if (status == efi_success) {
    *address = static_cast<uint32_t>(memory);
  }
  return status;
}

// Takes the size that was requested and rounds it to pages as the allocation did, so callers need
// not keep a page count.
void free_pages_for_size(uint32_t size, uint32_t address) {
  if (size == 0) {
    return;
  }
  boot_services()->free_pages(address, pages_for_size(size));
}

// First means first in the firmware's map order, which need not be the lowest address.
efi_status allocate_pages_first_fit(uint32_t size, uint32_t alignment, uint32_t *address,
                                    uint32_t lowest) {
  if (alignment < efi_page_size) {
    alignment = efi_page_size;
  }
  if (!size_gives_pages(size) || !is_power_of_two(alignment)) {
    return efi_invalid_parameter;
  }
  memory_map_buffer *map;
  efi_status status = fetch_memory_map(&map, false);
  if (status != efi_success) {
    return status;
  }
  uint32_t rounded_size = pages_for_size(size) * efi_page_size;
  uint8_t *first = memory_map_descriptors(map);
  uint32_t count = memory_descriptor_count(map->map_size, map->desc_size);
  status = efi_not_found;
  for (uint32_t i = 0; i < count && status != efi_success; ++i) {
    efi_physical_address candidate;
    if (!candidate_in(*memory_descriptor_at(first, map->desc_size, i), rounded_size, alignment,
                      lowest, candidate)) {
      continue;
    }
    efi_physical_address memory = candidate;
    // The map is a snapshot, so the firmware may refuse an address that looked free. The search
    // then goes on with the next descriptor, and efi_not_found remains if none succeeds.
    if (boot_services()->allocate_pages(efi_allocate_address, efi_loader_data,
                                        rounded_size / efi_page_size, &memory) == efi_success) {
      *address = static_cast<uint32_t>(candidate);
      status = efi_success;
    }
  }
  // Reached on success and failure alike, so the temporary map is released on both.
  boot_services()->free_pool(map);
  return status;
}
