#include "uefi/boot_sequence.h"

#include "uefi/boot_options.h"
#include "uefi/boot_services_state.h"
#include "uefi/config_table.h"
#include "uefi/cpu_state.h"
#include "uefi/display_info.h"
#include "uefi/efi/config_tables.h"
#include "uefi/efi/graphics_output.h"
#include "uefi/firmware.h"
#include "uefi/hand_over.h"
#include "uefi/initial_ramdisk.h"
#include "uefi/kernel_records.h"
#include "uefi/log.h"
#include "uefi/random_seed.h"
#include "uefi/tpm_event_log.h"

namespace {

constexpr uint32_t initrd_soft_limit = 0xFFFFFFFF;
constexpr uint32_t initrd_base_mask = 0xFFC00000;
constexpr uint32_t initrd_span_above_kernel = 0x20000000;

// The display record, or null when there is no graphics output or none
// could be set up. Nothing here stops the boot.
display_info *set_up_display() {
  uint32_t handles_size = 0;
  efi_status status = boot_services()->locate_handle(
      efi_by_protocol, &efi_graphics_output_protocol_guid, nullptr, &handles_size, nullptr);
  if (status != efi_buffer_too_small) {
    return nullptr;
  }
  display_info *display = alloc_display_info_table();
  if (display != nullptr &&
      select_display_mode(display, &efi_graphics_output_protocol_guid, handles_size) !=
          efi_success) {
    remove_display_info_table(display);
    display = nullptr;
  }
  return display;
}

// The initial RAM disk ends below the kernel's 4 MiB-aligned base plus
// 512 MiB. For a kernel that high in the address space the sum passes
// 4 GiB: the disk may then lie anywhere, rather than nowhere.
uint32_t initrd_hard_limit(uint32_t kernel_destination) {
  uint64_t limit = uint64_t{kernel_destination & initrd_base_mask} + initrd_span_above_kernel;
  return limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit);
}

void publish_memreserve_table() {
  void *entry;
  if (boot_services()->allocate_pool(efi_loader_data, sizeof(memreserve_entry), &entry) !=
      efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  *static_cast<memreserve_entry *>(entry) = memreserve_entry{0, 0, 0};
  if (publish_kernel_record(memreserve_table_guid, entry, sizeof(memreserve_entry)) !=
      efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to install memreserve config table!\n");
  }
}

}  // namespace

void apply_runtime_properties() {
  auto *properties =
      static_cast<const efi_rt_properties_table *>(find_config_table(efi_rt_properties_table_guid));
  uint32_t supported = properties != nullptr ? properties->runtime_services_supported : ~0u;
  if (!(supported & efi_rt_supported_set_virtual_address_map)) {
    option_novamap = 1;
  }
}

efi_status run_boot_sequence(efi_handle image_handle, efi_loaded_image_protocol *image,
                             uint32_t kernel_destination, char *command_line) {
  efi_status status = check_cpu_and_record_entry_state();
  if (status != efi_success) {
    return status;
  }
  display_info *display = set_up_display();
  publish_tpm_event_log();
  load_initial_ramdisk(image, initrd_soft_limit, initrd_hard_limit(kernel_destination), nullptr);
  gather_random_seed();
  apply_runtime_properties();
  publish_memreserve_table();
  status = build_tree_and_hand_over(image_handle, image, kernel_destination, command_line);
  // After an exit attempt the table can no longer be withdrawn, so the
  // record must stay where the published pointer says it is.
  if (!exit_boot_services_attempted) {
    remove_display_info_table(display);
  }
  return status;
}
