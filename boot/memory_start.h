// Start of RAM for the kernel's placement on the boot-loader road, checked
// against the boot loader's device tree.
#ifndef VARKO_BOOT_MEMORY_START_H
#define VARKO_BOOT_MEMORY_START_H

#include <stdint.h>

// The guess (the running address rounded down to 128 MiB) when the tree
// confirms it or cannot be used, else the lowest 2 MiB boundary that starts
// a whole 2 MiB block of RAM the tree describes, clipped to its usable
// range. Runs before the image rebases its global-offset table.
extern "C" uint32_t resolve_memory_start(uint32_t guess, const void *tree);

// With count >= 2 the first two big-endian cells as one 64-bit number
// (first cell high); otherwise the first cell alone. Cells need not be
// aligned.
uint64_t read_cells_value(const void *cells, uint32_t count);

// The first cell of the root's property name, or 1 when the root or the
// property is missing or shorter than one cell.
uint32_t get_root_cell_count(const void *tree, const char *name);

#endif
