#include "uefi/image_protection.h"

#include "uefi/efi/memory_attribute.h"
#include "uefi/firmware.h"
#include "uefi/log.h"

namespace {

constexpr uint64_t address_space_end = 1ull << 32;

bool region_sound(uint32_t base, uint32_t length, uint32_t code_length) {
  return length != 0 && code_length <= length &&
         static_cast<uint64_t>(base) + length <= address_space_end;
}

}  // namespace

void protect_image_region(uint32_t base, uint32_t length, uint32_t code_length) {
  if (!region_sound(base, length, code_length)) {
    log_printf(LOG_LEVEL_WARNING
               "WARNING: Image region not remapped: 0x%lx bytes at 0x%lx, 0x%lx of code\n",
               length, base, code_length);
    return;
  }
  void *interface;
  if (boot_services()->locate_protocol(&efi_memory_attribute_protocol_guid, nullptr,
                                       &interface) != efi_success) {
    return;
  }
  auto *memory = static_cast<efi_memory_attribute_protocol *>(interface);
  uint64_t attributes;
  efi_status status = memory->get_memory_attributes(memory, base, length, &attributes);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_WARNING
               "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
               status);
    return;
  }
  // An empty part has nothing to change, and the firmware refuses a zero
  // length: no call for it.
  const uint32_t data_length = length - code_length;
  if (code_length != 0 &&
      memory->set_memory_attributes(memory, base, code_length, efi_memory_ro) != efi_success) {
    log_printf(LOG_LEVEL_WARNING "WARNING: Failed to remap code region read-only\n");
    return;
  }
  // One change of the executable state, chosen by the whole region's state
  // before: a non-executable region gets its code executable, an
  // executable one gets its data non-executable.
  if (attributes & efi_memory_xp) {
    if (code_length != 0 &&
        memory->clear_memory_attributes(memory, base, code_length, efi_memory_xp) !=
            efi_success) {
      log_printf(LOG_LEVEL_WARNING "WARNING: Failed to remap code region executable\n");
    }
  } else if (data_length != 0 &&
             memory->set_memory_attributes(memory, base + code_length, data_length,
                                           efi_memory_xp) != efi_success) {
    log_printf(LOG_LEVEL_WARNING "WARNING: Failed to remap data region non-executable\n");
  }
}
