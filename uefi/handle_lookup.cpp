#include "uefi/handle_lookup.h"

#include "uefi/firmware.h"

efi_status locate_handles_in_pool(const efi_guid *protocol, uint32_t size, efi_handle **handles,
                                  uint32_t *count) {
  void *buffer = nullptr;
  efi_status status = boot_services()->allocate_pool(efi_loader_data, size, &buffer);
  *handles = static_cast<efi_handle *>(buffer);
  if (status != efi_success) {
    *handles = nullptr;
    return status;
  }
  uint32_t reported = size;
  status = boot_services()->locate_handle(efi_by_protocol, protocol, nullptr, &reported,
                                          *handles);
  *count = (reported < size ? reported : size) / sizeof(efi_handle);
  return status;
}
