// What the hand-over passes through the exit from boot services to the
// callback that runs on the final memory map.
#ifndef VARKO_UEFI_EXIT_CONTEXT_H
#define VARKO_UEFI_EXIT_CONTEXT_H

#include "uefi/memory_map.h"

struct exit_context {
  // The map of the latest fetch; written by the callback each time it runs.
  memory_map_buffer *boot_map;
  // Receives copies of the runtime descriptors for SetVirtualAddressMap,
  // packed with the final map's descriptor size; null without a virtual
  // map. runtime_map_size bounds the copies.
  uint8_t *runtime_map;
  uint32_t runtime_count;
  void *fdt;  // the kernel's device tree
  uint32_t runtime_map_size;
};

#endif
