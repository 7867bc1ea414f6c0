/*
 * Takes control from the firmware and carries the boot up to the main sequence. The entry checks
 * the system table, finds the loaded image, parses its options, places the kernel and then runs
 * the boot sequence. Options are parsed before the kernel is placed, so they are already in force
 * by then. A failing step returns its status to the firmware.
 */
#include "uefi/uefi_entry.h"

#include "uefi/boot_options.h"
#include "uefi/boot_sequence.h"
#include "uefi/command_line.h"
#include "uefi/firmware.h"
#include "uefi/kernel_placement.h"
#include "uefi/log.h"
#include "uefi/page_allocation.h"

namespace {

// Options that apply when the load options give an empty command line.
constexpr char default_command_line[] = "";

bool has_system_table_signature(const efi_system_table *table) {
  // The 64-bit signature is compared as two 32-bit halves, and both must match.
  return static_cast<uint32_t>(table->hdr.signature) == efi_system_table_signature_low &&
         static_cast<uint32_t>(table->hdr.signature >> 32) == efi_system_table_signature_high;
}

}  // namespace

efi_status get_and_parse_command_line(const efi_loaded_image_protocol *image,
                                      char **command_line) {
  uint32_t size = 0;
  char *line = command_line_from_load_options(image, &size);
  if (line == nullptr) {
    log_printf(LOG_LEVEL_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return efi_out_of_resources;
  }
  efi_status status = efi_success;
  // The built-in options are parsed only when the line starts with its terminator; a line with
  // text replaces them rather than adding to them.
  if (line[0] == 0) {
    status = parse_boot_options(default_command_line);
  }
  if (status == efi_success && size > 0) {
    status = parse_boot_options(line);
  }
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to parse options\n");
    // The caller receives the line only on success, so it is released here when parsing fails.
    boot_services()->free_pool(line);
    return status;
  }
  *command_line = line;
  return efi_success;
}

extern "C" efi_status uefi_image_entry(efi_handle image_handle, efi_system_table *table) {
  system_table = table;
  if (!has_system_table_signature(table)) {
    return efi_invalid_parameter;
  }

  void *interface = nullptr;
  efi_status status =
      boot_services()->handle_protocol(image_handle, &efi_loaded_image_protocol_guid, &interface);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }
  auto *image = static_cast<efi_loaded_image_protocol *>(interface);

  char *command_line = nullptr;
  status = get_and_parse_command_line(image, &command_line);
  if (status != efi_success) {
    return status;
  }

  log_printf(LOG_LEVEL_INFO "Booting Varko Kernel...\n");

  uint32_t kernel_destination, kernel_alloc_size, reserve_addr, reserve_size;
  status = place_kernel_image(&kernel_destination, &kernel_alloc_size, &reserve_addr,
                              &reserve_size, image, image_handle);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to relocate kernel\n");
    return status;
  }

  // Control comes back here only when the boot failed, so both page ranges from the placement are
  // given back and the sequence's status is returned. A reserve size of 0 is fine, since freeing
  // it makes no firmware call.
  status = run_boot_sequence(image_handle, image, kernel_destination, command_line);
  free_pages_for_size(kernel_alloc_size, kernel_destination);
  free_pages_for_size(reserve_size, reserve_addr);
  return status;
}
