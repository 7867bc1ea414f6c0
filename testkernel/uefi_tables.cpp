/*
 * Searches the memory map in steps of desc_size, which must not be 0, to turn a runtime virtual
 * address into a physical one or to find the descriptor that holds a physical address. The
 * configuration table lookup translates the array's address first, as that pointer may be virtual,
 * and returns the matching entry's pointer as it stands.
 */
#include "testkernel/uefi_tables.h"

namespace {

constexpr uint32_t system_table_tables = 68;
constexpr uint32_t config_entry_size = 20;
constexpr uint32_t config_entry_table = 16;

uint32_t region_length(uint32_t descriptor) {
  return word_at(descriptor + descriptor_pages) << page_shift;
}

}  // namespace

uint32_t physical_address(const memory_map &map, uint32_t address) {
  for (uint32_t d = map.start; d + map.desc_size <= map.start + map.size; d += map.desc_size) {
    const uint32_t virtual_start = word_at(d + descriptor_virtual);
    // One unsigned comparison checks both bounds: for a start of 0x20000000, address 0x1ffffff0
    // wraps to 0xfffffff0 and fails.
    if (is_runtime(d) && word_at(d + descriptor_virtual + 4) == 0 &&
        address - virtual_start < region_length(d)) {
      return word_at(d + descriptor_physical) + (address - virtual_start);
    }
  }
  return address;
}

uint32_t descriptor_holding(const memory_map &map, uint32_t address) {
  for (uint32_t d = map.start; d + map.desc_size <= map.start + map.size; d += map.desc_size) {
    if (word_at(d + descriptor_physical + 4) == 0 &&
        address - word_at(d + descriptor_physical) < region_length(d)) {
      return d;
    }
  }
  return 0;
}

uint32_t find_config_table(uint32_t system_table, const memory_map &map, const guid &wanted) {
  const uint32_t count = word_at(system_table + system_table_table_count);
  const uint32_t tables = physical_address(map, word_at(system_table + system_table_tables));
  for (uint32_t entry = tables; entry < tables + count * config_entry_size;
       entry += config_entry_size) {
    if (same_guid(entry, wanted)) {
      return word_at(entry + config_entry_table);
    }
  }
  return 0;
}
