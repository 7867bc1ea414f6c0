/*
 * The doubles note their names in the current fake firmware's log, so one must exist when they are
 * called, and then answer from the shared object that a test fills in beforehand. The file double
 * gets its pages through the loader's own allocator, so they appear among the fake firmware's
 * allocations.
 */
#include "tests/unit/uefi/later_step_doubles.h"

#include <cstring>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/file_loading.h"
#include "uefi/page_allocation.h"
#include "uefi/pci_dma_stop.h"

later_steps later;

secure_boot_state query_secure_boot_state() {
  fake::firmware::current().note("query_secure_boot_state");
  return later.secure_boot;
}

efi_status load_files_from_command_line(efi_loaded_image_protocol *, const char16 *option,
                                        int32_t option_size, uint32_t, uint32_t hard_limit,
                                        uint32_t *address, uint32_t *size) {
  fake::firmware::current().note("load_files_from_command_line");
  // The size is in bytes: 8 for the four units of "dtb=".
  later.dtb_option.assign(option, option_size / sizeof(char16));
  if (later.dtb_status != efi_success) {
    return later.dtb_status;
  }
  uint32_t file_size = static_cast<uint32_t>(later.dtb_file.size());
  efi_status status = allocate_pages_below(file_size, address, hard_limit);
  if (status != efi_success) {
    return status;
  }
  std::memcpy(reinterpret_cast<void *>(*address), later.dtb_file.data(), file_size);
  *size = file_size;
  later.dtb_address = *address;
  return efi_success;
}

void stop_pci_bridge_dma() {
  fake::firmware::current().note("stop_pci_bridge_dma");
}
