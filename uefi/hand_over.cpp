#include "uefi/hand_over.h"

#include <libfdt.h>

#include "uefi/boot_options.h"
#include "uefi/cpu_state.h"
#include "uefi/exit_boot_services.h"
#include "uefi/firmware.h"
#include "uefi/kernel_records.h"
#include "uefi/kernel_tree.h"
#include "uefi/log.h"
#include "uefi/page_allocation.h"
#include "uefi/runtime_map.h"

namespace {

constexpr char final_failure[] =
    LOG_LEVEL_ERROR "ERROR: Failed to update FDT and exit boot services\n";

// Gives back what the hand-over took before it failed. The published final
// memory map, if there is one, stays.
efi_status unwind_hand_over(const tree_source &source, const exit_context &context) {
  if (source.from_file) {
    free_pages_for_size(source.size, source.address);
  }
  if (!option_novamap) {
    boot_services()->free_pool(context.runtime_map);
  }
  log_printf(final_failure);
  return efi_load_error;
}

// After the exit: runtime services only. A refused map is no reason to
// stop; the kernel sees in the published map that the regions have no
// virtual addresses.
void set_runtime_virtual_map(const exit_context &context) {
  if (option_novamap) {
    return;
  }
  const memory_map_buffer *map = context.boot_map;
  efi_status status = runtime_services()->set_virtual_address_map(
      context.runtime_count * map->desc_size, map->desc_size, map->desc_ver,
      reinterpret_cast<efi_memory_descriptor *>(context.runtime_map));
  if (status != efi_success) {
    mark_runtime_regions_unmapped(context.boot_map);
  }
}

}  // namespace

efi_status build_tree_and_hand_over(efi_handle image_handle, efi_loaded_image_protocol *image,
                                    uint32_t kernel_destination, char *command_line) {
  exit_context context{};
  if (!option_novamap) {
    efi_status status = alloc_runtime_map_buffer(&context.runtime_map, &context.runtime_map_size);
    if (status != efi_success) {
      log_printf(LOG_LEVEL_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
      log_printf(final_failure);
      return status;
    }
  }

  tree_source source{};
  efi_status status = choose_tree_source(image, command_line, &source);
  if (status == efi_success) {
    status = build_kernel_tree(source, command_line, &context.fdt);
  }
  if (status == efi_success) {
    status = leave_boot_services(image_handle, &context, store_memory_map_in_tree);
    if (status != efi_success) {
      log_printf(LOG_LEVEL_ERROR "ERROR: Exit boot services failed.\n");
      free_pages_for_size(kernel_tree_size, reinterpret_cast<uintptr_t>(context.fdt));
    }
  }
  if (status != efi_success) {
    return unwind_hand_over(source, context);
  }

  set_runtime_virtual_map(context);
  record_exit_cpu_state();
  // The unpacker cleans only its own code, the tree and the kernel.
  clean_kernel_records();
  uefi_handoff_entry(kernel_destination, context.fdt, fdt_totalsize(context.fdt));
}
