/*
 * Ends boot services by fetching the memory map, running the callback on it and exiting with its
 * key. The key goes stale when the map changes, so the callback and the exit directly follow each
 * fetch. A stale key leads to one more round.
 */
#include "uefi/exit_boot_services.h"

#include "uefi/boot_options.h"
#include "uefi/boot_services_state.h"
#include "uefi/firmware.h"
#include "uefi/kernel_records.h"
#include "uefi/pci_dma_stop.h"

namespace {

efi_status exit_with_key(efi_handle image_handle, const memory_map_buffer *map) {
  // Set before the call, so that it also holds when the firmware refuses.
  exit_boot_services_attempted = true;
  return boot_services()->exit_boot_services(image_handle, map->map_key);
}

}  // namespace

efi_status leave_boot_services(efi_handle image_handle, exit_context *context,
                               memory_map_callback callback) {
  // Done before the fetch, as firmware calls made later could make the key stale.
  if (option_disable_early_pci_dma) {
    stop_pci_bridge_dma();
  }
  memory_map_buffer *map;
  efi_status status = fetch_memory_map(&map, true);
  if (status != efi_success) {
    return status;
  }
  status = callback(map, context);
  if (status != efi_success) {
    withdraw_kernel_record(boot_memory_map_table_guid);
    boot_services()->free_pool(map);
    return status;
  }
  status = exit_with_key(image_handle, map);
  if (status != efi_invalid_parameter) {
    return status;
  }

  status = reread_memory_map(map);
  if (status == efi_success) {
    // Runs again because the counts and copies from its first run describe the replaced map.
    status = callback(map, context);
  }
  if (status == efi_success) {
    status = exit_with_key(image_handle, map);
  }
  return status;
}
