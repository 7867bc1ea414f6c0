// What the system-test runner asks of the test boot loader: a block that
// the runner places in RAM next to the loader (QEMU's generic loader, raw)
// before the machine starts. tests/system/qemu_run.py writes the same
// layout; change both together.
#ifndef VARKO_TEST_LOADER_CONFIG_H
#define VARKO_TEST_LOADER_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include "testkernel/ram_pattern.h"

// QEMU starts the loader at RAM + 0x10000; the block lies at RAM + 0x1000.
constexpr uint32_t loader_config_distance = 0xf000;
constexpr uint32_t loader_config_magic = 0x43544c56;  // "VLTC"
constexpr unsigned loader_config_max_ranges = 8;

enum class loader_action : uint32_t {
  // Start the image at its first byte, in the mode and with the masks of
  // `cpsr` (from user mode through this loader's debug monitor).
  enter_image = 0,
  // Call the image's UEFI hand-over entry in the mode of `cpsr`.
  call_handoff = 1,
};

enum loader_flag : uint32_t {
  loader_flag_set_r1 = 1 << 0,  // pass `r1` instead of the machine type QEMU gave
  loader_flag_set_r2 = 1 << 1,  // pass `r2` instead of the boot parameters QEMU gave
  // The debug monitor answers the request for supervisor mode but leaves
  // the caller in user mode: a monitor that cannot help.
  loader_flag_monitor_stays_in_user = 1 << 2,
  loader_flag_mmu_on = 1 << 3,  // hand-over: flat map, MMU and caches on (in HYP: HYP's)
  // In HYP: leave the HYP registers dirty before starting the image.
  loader_flag_dirty_hyp = 1 << 4,
};

struct loader_config {
  uint32_t magic;
  loader_action action;
  uint32_t flags;               // loader_flag bits
  uint32_t image_address;       // where the image was placed
  uint32_t cpsr;                // mode and mask bits to start it with
  uint32_t r1;
  uint32_t r2;
  uint32_t handoff_offset;      // uefi_handoff_entry, from the image's first byte
  uint32_t handoff_destination; // r0 of the hand-over: the kernel's address
  uint32_t handoff_tree_size;   // r2 of the hand-over; 0: the tree's own size
  uint32_t kernel_address;      // where the kernel will run: the pattern block goes below it
  uint32_t ram_start;           // RAM, mapped as normal memory when the MMU is on
  uint32_t ram_end;
  uint32_t fill_count;          // RAM to fill with the pattern ...
  filled_range fill[loader_config_max_ranges];
  uint32_t keep_count;          // ... except these ranges (the image, other blobs)
  filled_range keep[loader_config_max_ranges];
};
static_assert(offsetof(loader_config, fill_count) == 52);
static_assert(offsetof(loader_config, keep_count) == 56 + 8 * loader_config_max_ranges);
static_assert(sizeof(loader_config) == 60 + 16 * loader_config_max_ranges);

#endif
