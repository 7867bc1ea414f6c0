// Steps of the boot that this build does not have yet. Each says so on
// the console and answers as a firmware without the feature would
// (EFI_UNSUPPORTED, no record, an unknown state), so that the boot goes on
// without it where it can and ends with a clear message where it cannot.
// Each goes away when its own implementation arrives.
#include "uefi/firmware.h"
#include "uefi/log.h"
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

