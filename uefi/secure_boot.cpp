#include "uefi/secure_boot.h"

#include "uefi/efi/runtime_services.h"
#include "uefi/firmware.h"
#include "uefi/log.h"

namespace {

// The shim's vendor: "MokSBStateRT" = 1, as a volatile variable, says the
// shim was told to validate nothing.
constexpr efi_guid mok_vendor_guid = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

constexpr char16 secure_boot_name[] = u"SecureBoot";
constexpr char16 setup_mode_name[] = u"SetupMode";
constexpr char16 mok_state_name[] = u"MokSBStateRT";

// A one-byte variable. A success that delivers no byte is no value either:
// EFI_BAD_BUFFER_SIZE.
efi_status read_byte_variable(const char16 *name, const efi_guid &vendor, uint32_t *attributes,
                              uint8_t *value) {
  uint32_t size = 1;
  efi_status status = runtime_services()->get_variable(name, &vendor, attributes, &size, value);
  return status == efi_success && size != 1 ? efi_bad_buffer_size : status;
}

}  // namespace

secure_boot_state query_secure_boot_state() {
  uint8_t secure_boot;
  efi_status status = read_byte_variable(secure_boot_name, efi_global_variable_guid, nullptr,
                                         &secure_boot);
  if (status == efi_not_found) {
    return secure_boot_disabled;
  }
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return secure_boot_unknown;
  }
  // A "SetupMode" that cannot be read counts as 0: keys are enrolled.
  uint8_t setup_mode;
  if (read_byte_variable(setup_mode_name, efi_global_variable_guid, nullptr, &setup_mode) !=
      efi_success) {
    setup_mode = 0;
  }
  if (secure_boot == 0 || setup_mode == 1) {
    return secure_boot_disabled;
  }
  uint32_t attributes;
  uint8_t mok_state;
  if (read_byte_variable(mok_state_name, mok_vendor_guid, &attributes, &mok_state) ==
          efi_success &&
      (attributes & efi_variable_non_volatile) == 0 && mok_state == 1) {
    return secure_boot_disabled;
  }
  log_printf(LOG_LEVEL_INFO "UEFI Secure Boot is enabled.\n");
  return secure_boot_enabled;
}
