// What a kernel started through the UEFI loader finds beside its registers:
// the loader's values in the tree's /chosen, and the system table with the
// configuration tables and the memory map they lead to. It reads them as a
// kernel would, from the firmware's layouts, with nothing of the loader's
// own code or definitions.
#include "testkernel/facts.h"
#include "testkernel/fdt_header.h"
#include "testkernel/fdt_walk.h"
#include "testkernel/report.h"
#include "testkernel/uefi_tables.h"

namespace {

constexpr uint32_t system_table_runtime_services = 56;
constexpr uint32_t descriptor_min_size = 40;
constexpr uint32_t map_header_size = 24;
constexpr uint32_t virtual_base = 0x20000000;
constexpr uint32_t virtual_offset_mask = 0xffff;

constexpr guid cpu_state_guid = {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49,
                                 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2};
constexpr guid memreserve_guid = {0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f,
                                  0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2};
constexpr guid boot_memory_map_guid = {0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42,
                                       0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4};

struct property {
  uint32_t value;  // address of the value; 0 when absent
  uint32_t length;
};

struct chosen_node {
  bool found;
  property bootargs, system_table, mmap_start, mmap_size, mmap_desc_size, mmap_desc_ver;
  // A text that a test puts into a tree of its own, to see that tree
  // arrive.
  property test_marker;
};

// The value of a one- or two-cell property of the expected length.
bool cells(const property &p, uint32_t length, uint32_t &high, uint32_t &low) {
  if (p.value == 0 || p.length != length) {
    return false;
  }
  high = length == 8 ? big_endian_at(p.value) : 0;
  low = big_endian_at(p.value + length - 4);
  return true;
}

// If chains, not a table: a table of names would hold absolute addresses,
// which nothing relocates in this program.
void note_property(chosen_node &chosen, const char *name, property p) {
  if (same_text(name, "bootargs")) {
    chosen.bootargs = p;
  } else if (same_text(name, "varko,uefi-system-table")) {
    chosen.system_table = p;
  } else if (same_text(name, "varko,uefi-mmap-start")) {
    chosen.mmap_start = p;
  } else if (same_text(name, "varko,uefi-mmap-size")) {
    chosen.mmap_size = p;
  } else if (same_text(name, "varko,uefi-mmap-desc-size")) {
    chosen.mmap_desc_size = p;
  } else if (same_text(name, "varko,uefi-mmap-desc-ver")) {
    chosen.mmap_desc_ver = p;
  } else if (same_text(name, "varko,test-marker")) {
    chosen.test_marker = p;
  }
}

// The walk for the root's child "chosen": whether the walk is inside it,
// and what it found there.
struct chosen_walk {
  bool inside;
  chosen_node chosen;
};

void chosen_begin(void *context, unsigned depth, const char *name) {
  auto &walk = *static_cast<chosen_walk *>(context);
  if (depth == 2) {
    walk.inside = same_text(name, "chosen");
    walk.chosen.found = walk.chosen.found || walk.inside;
  }
}

void chosen_property(void *context, unsigned depth, const char *name, uint32_t value,
                     uint32_t length) {
  auto &walk = *static_cast<chosen_walk *>(context);
  if (walk.inside && depth == 2) {
    note_property(walk.chosen, name, {value, length});
  }
}

void chosen_end(void *context, unsigned depth) {
  auto &walk = *static_cast<chosen_walk *>(context);
  walk.inside = walk.inside && depth != 2;
}

// The tree's header has been checked by report_boot_parameters.
chosen_node find_chosen(uint32_t tree) {
  chosen_walk walk{};
  walk_fdt(tree, {&walk, chosen_begin, chosen_property, chosen_end});
  return walk.chosen;
}

// A property's value as text, when it is one NUL-terminated string.
const char *text_of(const property &p) {
  const auto *text = reinterpret_cast<const char *>(p.value);
  return p.value != 0 && p.length != 0 && text[p.length - 1] == 0 ? text : "(none)";
}

uint32_t reservation_count(uint32_t tree) {
  uint32_t count = 0;
  const auto *header = reinterpret_cast<const uint32_t *>(tree);
  for (uint32_t entry = tree + fdt_field(header, fdt_word_off_mem_rsvmap);
       (word_at(entry) | word_at(entry + 4) | word_at(entry + 8) | word_at(entry + 12)) != 0;
       entry += 16) {
    ++count;
  }
  return count;
}

// Where the system table's pointer to the runtime services lies: in a
// runtime region's virtual range once the firmware took the virtual map,
// else in its physical range.
const char *runtime_services_mapping(const memory_map &map, uint32_t system_table) {
  const uint32_t services = word_at(system_table + system_table_runtime_services);
  for (uint32_t d = map.start; d + map.desc_size <= map.start + map.size; d += map.desc_size) {
    const uint32_t length = word_at(d + descriptor_pages) << page_shift;
    if (!is_runtime(d)) {
      continue;
    }
    if (services - word_at(d + descriptor_physical) < length) {
      return "physical";
    }
    if (word_at(d + descriptor_virtual + 4) == 0 &&
        services - word_at(d + descriptor_virtual) < length) {
      return "virtual";
    }
  }
  return "elsewhere";
}

// How the runtime regions' virtual addresses look: all equal to the
// physical ones, all marked as unmapped, or all packed above the virtual
// base with the physical offset within 64 KiB kept.
const char *runtime_mapping(const memory_map &map, uint32_t &regions) {
  bool identity = true, unmapped = true, packed = true;
  regions = 0;
  for (uint32_t d = map.start; d + map.desc_size <= map.start + map.size; d += map.desc_size) {
    if (!is_runtime(d)) {
      continue;
    }
    ++regions;
    const uint32_t physical = word_at(d + descriptor_physical);
    const uint32_t virtual_low = word_at(d + descriptor_virtual);
    const uint32_t virtual_high = word_at(d + descriptor_virtual + 4);
    identity = identity && virtual_high == word_at(d + descriptor_physical + 4) &&
               virtual_low == physical;
    unmapped = unmapped && virtual_high == ~0u && virtual_low == ~0u;
    packed = packed && virtual_high == 0 && virtual_low >= virtual_base &&
             ((virtual_low ^ physical) & virtual_offset_mask) == 0;
  }
  return regions == 0 ? "none" : identity ? "identity" : unmapped ? "unmapped"
                               : packed   ? "packed"
                                          : "bad";
}

// The descriptor that holds the kernel's first byte.
void report_kernel_window(const memory_map &map, uint32_t kernel) {
  const uint32_t d = descriptor_holding(map, kernel);
  if (d == 0) {
    report_text("uefi_window", "none");
    return;
  }
  const uint32_t start = word_at(d + descriptor_physical);
  report_range("uefi_window", start, start + (word_at(d + descriptor_pages) << page_shift));
  report_hex("uefi_window_type", word_at(d + descriptor_type));
}

bool memreserve_empty(uint32_t record) {
  return (word_at(record) | word_at(record + 4) | word_at(record + 8) | word_at(record + 12)) == 0;
}

// The published map must be the one /chosen points at, with its header.
bool map_table_matches(uint32_t table, const memory_map &map) {
  return table + map_header_size == map.start && word_at(table) == map.size &&
         word_at(table + 4) == map.desc_size && word_at(table + 8) == map.desc_version;
}

bool report_config_tables(uint32_t system_table, const memory_map &map) {
  report_hex("uefi_config_tables", word_at(system_table + system_table_table_count));
  const uint32_t cpu_state = find_config_table(system_table, map, cpu_state_guid);
  if (cpu_state != 0) {
    report_hex("uefi_entry_cpsr", word_at(cpu_state));
    report_hex("uefi_entry_sctlr", word_at(cpu_state + 4));
    report_hex("uefi_exit_cpsr", word_at(cpu_state + 8));
    report_hex("uefi_exit_sctlr", word_at(cpu_state + 12));
  } else {
    report_text("uefi_entry_cpsr", "missing");
  }
  const uint32_t memreserve = find_config_table(system_table, map, memreserve_guid);
  report_text("uefi_memreserve", memreserve == 0             ? "missing"
                                 : memreserve_empty(memreserve) ? "empty"
                                                                : "filled");
  const uint32_t map_table = find_config_table(system_table, map, boot_memory_map_guid);
  const bool map_matches = map_table != 0 && map_table_matches(map_table, map);
  report_text("uefi_mmap_table", map_table == 0 ? "missing" : map_matches ? "ok" : "mismatch");
  const bool records = report_loader_records(system_table, map);
  return cpu_state != 0 && memreserve != 0 && map_matches && records;
}

}  // namespace

bool report_uefi_handover(const entry_state &state) {
  const uint32_t tree = state.r2;
  const chosen_node chosen =
      tree != 0 && (tree & 3) == 0 && big_endian_at(tree) == fdt_magic ? find_chosen(tree)
                                                                      : chosen_node{};
  if (chosen.system_table.value == 0) {
    report_text("uefi", "none");  // not started through the UEFI loader
    return true;
  }
  report_text("uefi", "yes");
  report_text("uefi_bootargs",
              chosen.bootargs.value != 0 ? reinterpret_cast<const char *>(chosen.bootargs.value)
                                         : "(none)");
  report_hex("uefi_reservations", reservation_count(tree));
  report_text("uefi_tree_marker", text_of(chosen.test_marker));

  uint32_t high, system_table;
  memory_map map{};
  uint32_t start_high, size_high, desc_size_high, desc_version_high;
  const bool values_whole =
      cells(chosen.system_table, 8, high, system_table) && high == 0 &&
      cells(chosen.mmap_start, 8, start_high, map.start) && start_high == 0 &&
      cells(chosen.mmap_size, 4, size_high, map.size) &&
      cells(chosen.mmap_desc_size, 4, desc_size_high, map.desc_size) &&
      cells(chosen.mmap_desc_ver, 4, desc_version_high, map.desc_version);
  if (!values_whole || map.desc_size < descriptor_min_size) {
    report_text("uefi_chosen", "bad");
    return false;
  }
  report_text("uefi_chosen", "ok");
  report_hex("uefi_system_table", system_table);
  report_hex("uefi_mmap_start", map.start);
  report_hex("uefi_mmap_size", map.size);
  report_hex("uefi_mmap_desc_size", map.desc_size);
  report_hex("uefi_mmap_desc_ver", map.desc_version);

  // "IBI SYST"
  const bool signed_table = word_at(system_table) == 0x20494249 &&
                            word_at(system_table + 4) == 0x54535953;
  report_text("uefi_system_table_signature", signed_table ? "ok" : "bad");
  if (!signed_table) {
    return false;
  }
  uint32_t regions;
  report_text("uefi_virtual", runtime_mapping(map, regions));
  report_hex("uefi_runtime_regions", regions);
  report_text("uefi_runtime_services", runtime_services_mapping(map, system_table));
  report_kernel_window(map, state.load_address);
  const bool tables = report_config_tables(system_table, map);
  return report_pci_functions(tree) && tables;
}
