// The firmware's memory map, read into a block of the loader's own. The
// final map is also published for the kernel, so the block's layout is a
// format the kernel reads.
#ifndef VARKO_UEFI_MEMORY_MAP_H
#define VARKO_UEFI_MEMORY_MAP_H

#include "uefi/efi/types.h"

// The header of a map block; the descriptors follow it, 8-byte aligned,
// each desc_size bytes from the one before.
struct memory_map_buffer {
  uint32_t map_size;   // bytes of descriptors the firmware wrote
  uint32_t desc_size;  // distance between descriptors, as GetMemoryMap says
  uint32_t desc_ver;
  uint32_t map_key;    // what ExitBootServices expects
  uint32_t buff_size;  // room for descriptors, fixed when the block is made
  uint32_t reserved;
};
static_assert(sizeof(memory_map_buffer) == 24);
static_assert(offsetof(memory_map_buffer, map_size) == 0);
static_assert(offsetof(memory_map_buffer, desc_size) == 4);
static_assert(offsetof(memory_map_buffer, desc_ver) == 8);
static_assert(offsetof(memory_map_buffer, map_key) == 12);
static_assert(offsetof(memory_map_buffer, buff_size) == 16);

// The kernel finds the final memory map under this GUID.
constexpr efi_guid boot_memory_map_table_guid = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

// Room for this many more descriptors than the sizing call reported: the
// map grows by the block itself and by what happens before the exit.
inline constexpr uint32_t memory_map_spare_descriptors = 32;

// Reads the map into a new pool block, which the caller frees with
// FreePool. With publish set the block is EfiACPIReclaimMemory and is
// registered under boot_memory_map_table_guid before the map is read, so
// the map shows it. On failure nothing is stored, allocated or published;
// a map whose descriptor size or length cannot be walked safely is
// EFI_LOAD_ERROR.
efi_status fetch_memory_map(memory_map_buffer **map, bool publish);

// Reads the map again into a block that fetch_memory_map made, over its
// old contents, with the same five header fields; EFI_LOAD_ERROR for a map
// that cannot be walked. The block stays the caller's either way.
efi_status reread_memory_map(memory_map_buffer *map);

// Whether the header describes descriptors that can be walked without
// reading past one or past the block: a descriptor size that holds a whole
// EFI_MEMORY_DESCRIPTOR and keeps its 64-bit fields aligned, and no more
// descriptor bytes than the block has room for.
bool memory_map_is_walkable(const memory_map_buffer *map);

inline uint8_t *memory_map_descriptors(memory_map_buffer *map) {
  return reinterpret_cast<uint8_t *>(map) + sizeof(memory_map_buffer);
}

// Whole descriptors in map_size bytes, for a descriptor size that
// memory_map_is_walkable accepted.
inline uint32_t memory_descriptor_count(uint32_t map_size, uint32_t desc_size) {
  return map_size / desc_size;
}

inline efi_memory_descriptor *memory_descriptor_at(uint8_t *first, uint32_t desc_size,
                                                   uint32_t index) {
  return reinterpret_cast<efi_memory_descriptor *>(first + index * desc_size);
}

#endif
