// The device tree that the kernel receives: the firmware's, one named on
// the command line, or an empty one, with the command line, the system
// table and the final memory map in /chosen.
#ifndef VARKO_UEFI_KERNEL_TREE_H
#define VARKO_UEFI_KERNEL_TREE_H

#include "uefi/efi/loaded_image.h"
#include "uefi/exit_context.h"

inline constexpr uint32_t kernel_tree_size = 0x200000;

// Where the kernel's tree is copied from; no source (address 0) gives an
// empty tree. A tree read from a file is the loader's to give back.
struct tree_source {
  uint32_t address;
  uint32_t size;
  bool from_file;
};

// The firmware's device-tree table when its header is valid (*size is
// then its total size), else null.
const void *get_config_table_fdt(uint32_t *size);

// Picks the source: a "dtb=" file only when Secure Boot is known to be
// off, else the firmware's table, else none. EFI_LOAD_ERROR when a named
// file cannot be read.
efi_status choose_tree_source(efi_loaded_image_protocol *image, const char *command_line,
                              tree_source *source);

// Builds the kernel's tree in new pages, packed, with placeholders for the
// memory map. On failure the pages are given back and EFI_LOAD_ERROR
// returned.
efi_status build_kernel_tree(const tree_source &source, const char *command_line, void **tree);

// The callback on each final memory map, between GetMemoryMap and
// ExitBootServices: assigns the runtime virtual addresses and writes the
// map's place and shape over the placeholders, in place. Allocates
// nothing, prints nothing, calls no firmware service.
efi_status store_memory_map_in_tree(memory_map_buffer *map, exit_context *context);

#endif
