// Reading what the UEFI loader and the firmware left in memory, as a kernel
// would: the firmware's layouts on 32-bit ARM, with nothing of the loader's
// own code or definitions.
#ifndef VARKO_TEST_UEFI_TABLES_H
#define VARKO_TEST_UEFI_TABLES_H

#include <stdint.h>

// Byte offsets in the firmware's structures.
constexpr uint32_t system_table_table_count = 64;
constexpr uint32_t descriptor_type = 0;
constexpr uint32_t descriptor_physical = 8;
constexpr uint32_t descriptor_virtual = 16;
constexpr uint32_t descriptor_pages = 24;
constexpr uint32_t descriptor_attribute_high = 36;
constexpr uint32_t page_shift = 12;

inline uint32_t word_at(uint32_t address) {
  return *reinterpret_cast<const uint32_t *>(address);
}

inline uint32_t big_endian_at(uint32_t address) {
  const auto *b = reinterpret_cast<const uint8_t *>(address);
  return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// A little-endian value of `width` bytes, read a byte at a time: packed
// records put words at odd offsets, and with the MMU off an unaligned word
// read faults.
inline uint32_t little_endian_at(uint32_t address, unsigned width) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(address);
  uint32_t value = 0;
  for (unsigned i = width; i-- > 0;) {
    value = value << 8 | bytes[i];
  }
  return value;
}

// GUIDs in memory order.
using guid = uint8_t[16];

inline bool same_guid(uint32_t address, const guid &wanted) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(address);
  for (unsigned i = 0; i < sizeof(guid); ++i) {
    if (bytes[i] != wanted[i]) {
      return false;
    }
  }
  return true;
}

// The final memory map, as /chosen gives it.
struct memory_map {
  uint32_t start, size, desc_size, desc_version;
};

inline bool is_runtime(uint32_t descriptor) {
  constexpr uint32_t runtime_attribute_high = 0x80000000;
  return (word_at(descriptor + descriptor_attribute_high) & runtime_attribute_high) != 0;
}

// The firmware converted the system table's pointers when it took the
// virtual map: back to physical through the runtime descriptors.
uint32_t physical_address(const memory_map &map, uint32_t address);

// The descriptor below 4 GiB that holds the byte at address, or 0.
uint32_t descriptor_holding(const memory_map &map, uint32_t address);

// The configuration table published under wanted, or 0 when there is none.
uint32_t find_config_table(uint32_t system_table, const memory_map &map, const guid &wanted);

// The records the loader publishes beside the memory map and the processor
// state, each reported by its own check.
bool report_loader_records(uint32_t system_table, const memory_map &map);

// The random seed: "uefi_seed" is "ok", "bad" or "none"; its size, memory
// type, first bytes in hex and CRC when there is one.
bool report_seed_record(uint32_t system_table, const memory_map &map);

// The initial RAM disk: "uefi_initrd" is its range or "none".
bool report_initrd_record(uint32_t system_table, const memory_map &map);

// The display record: "uefi_display" is "ok", "bad" or "none"; its fields,
// the memory types of the record and of the frame buffer.
bool report_display_record(uint32_t system_table, const memory_map &map);

// The TPM event log's copy: "uefi_tpm_log" is "yes" or "none".
bool report_tpm_log_record(uint32_t system_table, const memory_map &map);

// The PCI functions behind the host bridge that the tree describes, as
// the firmware left them: class word and Command register of each.
bool report_pci_functions(uint32_t tree);

#endif
