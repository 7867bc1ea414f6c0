// Steps of the boot that this build does not have yet. Each says so on
// the console and answers as a firmware without the feature would
// (EFI_UNSUPPORTED, no record, an unknown state), so that the boot goes on
// without it where it can and ends with a clear message where it cannot.
// Each goes away when its own implementation arrives.
#include "uefi/file_loading.h"
#include "uefi/firmware.h"
#include "uefi/log.h"
#include "uefi/secure_boot.h"
#include "uefi/tpm_event_log.h"

namespace {

efi_status report_missing(const char *step) {
  log_printf(LOG_LEVEL_ERROR "ERROR: Not supported by this build: %s\n", step);
  return efi_unsupported;
}

}  // namespace

void publish_tpm_event_log() {
  report_missing("TPM event log");
}

efi_status tpm_measure_data(uint32_t, uint32_t, tpm_event_index) {
  return report_missing("TPM measurement");
}

// Without the variables the state cannot be known, and an unknown state
// reads no device tree from the boot volume.
secure_boot_state query_secure_boot_state() {
  report_missing("Secure Boot state");
  return secure_boot_unknown;
}

efi_status load_files_from_command_line(efi_loaded_image_protocol *, const char16 *, int32_t,
                                        uint32_t, uint32_t, uint32_t *, uint32_t *) {
  return report_missing("files from the boot volume");
}
