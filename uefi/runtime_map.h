// The virtual addresses that the runtime services get after the exit from
// boot services.
#ifndef VARKO_UEFI_RUNTIME_MAP_H
#define VARKO_UEFI_RUNTIME_MAP_H

#include "uefi/memory_map.h"

// The first virtual address handed out.
inline constexpr uint64_t runtime_virtual_base = 0x20000000;

// A pool buffer as large as the whole memory map is now, for the copies of
// its runtime descriptors; *size receives its size. It must exist before
// the final map is read: nothing may allocate after that.
efi_status alloc_runtime_map_buffer(uint8_t **runtime_map, uint32_t *size);

// Gives every runtime descriptor of the map_size bytes at first a
// VirtualStart. With option_novamap that is its PhysicalStart and nothing
// is copied. Otherwise the regions are packed upwards from
// runtime_virtual_base, each keeping its offset within 64 KiB (within
// 2 MiB for regions of at least 2 MiB that start on a 2 MiB boundary), and
// each descriptor is copied, VirtualStart included, into runtime_map;
// *count receives the number copied. EFI_BUFFER_TOO_SMALL, with *count
// holding the descriptors that fitted, when the copies would pass
// runtime_map_size bytes. Allocates nothing and calls no firmware service.
efi_status assign_runtime_virtual_addresses(uint8_t *first, uint32_t map_size,
                                            uint32_t desc_size, uint8_t *runtime_map,
                                            uint32_t runtime_map_size, uint32_t *count);

// After a refused SetVirtualAddressMap: every runtime descriptor of the map
// says, with a VirtualStart of all ones, that it has no virtual address.
void mark_runtime_regions_unmapped(memory_map_buffer *map);

#endif
