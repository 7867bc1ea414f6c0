/*
 * Moves an image into new pages, trying the preferred address first and searching for another
 * place when the firmware refuses it. The caller's address is replaced after the copy, so a
 * failure leaves it unchanged.
 */
#include "uefi/image_relocation.h"

#include "boot/string_routines.h"
#include "uefi/firmware.h"
#include "uefi/log.h"
#include "uefi/page_allocation.h"

efi_status relocate_image(uint32_t *image_address, uint32_t image_size, uint32_t alloc_size,
                          uint32_t preferred, uint32_t alignment, uint32_t lowest) {
  // Since image_size is nonzero and at most alloc_size, alloc_size cannot be zero either.
  if (image_address == nullptr || image_size == 0 || image_size > alloc_size ||
      alloc_size > largest_page_allocation) {
    return efi_invalid_parameter;
  }
  efi_physical_address memory = preferred;
  uint32_t new_address = preferred;
  if (boot_services()->allocate_pages(efi_allocate_address, efi_loader_data,
                                      pages_for_size(alloc_size), &memory) != efi_success) {
    efi_status status = allocate_pages_first_fit(alloc_size, alignment, &new_address, lowest);
    if (status != efi_success) {
      log_printf(LOG_LEVEL_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  // The old image is still allocated, so the new pages cannot overlap it and memcpy suffices.
  memcpy(reinterpret_cast<void *>(new_address), reinterpret_cast<const void *>(*image_address),
         image_size);
  *image_address = new_address;
  return efi_success;
}
