#include "tests/unit/uefi/tree_step_doubles.h"

#include <cstring>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/file_loading.h"
#include "uefi/page_allocation.h"
#include "uefi/pci_dma_stop.h"

tree_step_script tree_steps;

secure_boot_state query_secure_boot_state() {
  fake::firmware::current().note("query_secure_boot_state");
  return tree_steps.secure_boot;
}

efi_status load_files_from_command_line(efi_loaded_image_protocol *, const char16 *option,
                                        int32_t option_size, uint32_t soft_limit,
                                        uint32_t hard_limit, uint32_t *address,
                                        uint32_t *size) {
  fake::firmware::current().note("load_files_from_command_line");
  tree_steps.dtb_option.assign(option, option_size / sizeof(char16));
  tree_steps.dtb_soft_limit = soft_limit;
  tree_steps.dtb_hard_limit = hard_limit;
  if (tree_steps.dtb_status != efi_success) {
    return tree_steps.dtb_status;
  }
  uint32_t file_size = static_cast<uint32_t>(tree_steps.dtb_file.size());
  efi_status status = allocate_pages_below(file_size, address, hard_limit);
  if (status != efi_success) {
    return status;
  }
  std::memcpy(reinterpret_cast<void *>(*address), tree_steps.dtb_file.data(), file_size);
  *size = file_size;
  tree_steps.dtb_address = *address;
  return efi_success;
}

void stop_pci_bridge_dma() {
  fake::firmware::current().note("stop_pci_bridge_dma");
}
