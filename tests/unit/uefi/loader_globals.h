// The loader's globals as they are when the firmware starts the image.
#ifndef VARKO_TESTS_UEFI_LOADER_GLOBALS_H
#define VARKO_TESTS_UEFI_LOADER_GLOBALS_H

#include "uefi/boot_options.h"
#include "uefi/boot_services_state.h"
#include "uefi/kernel_records.h"
#include "uefi/video_options.h"

inline void reset_loader_globals() {
  console_log_level = console_level_default;
  option_novamap = 0;
  option_noinitrd = 0;
  option_disable_early_pci_dma = 0;
  exit_boot_services_attempted = false;
  published_kernel_records = {};
  display_mode_request = {};
}

#endif
