// The TPM event log, copied and published for the kernel, and the
// measurements that the loader adds to it.
#ifndef VARKO_UEFI_TPM_EVENT_LOG_H
#define VARKO_UEFI_TPM_EVENT_LOG_H

#include "uefi/efi/types.h"

// Handles every failure itself: the boot goes on without the log.
void publish_tpm_event_log();

// What a measurement is logged as.
enum tpm_event_index : uint32_t {
  tpm_event_initial_ramdisk = 0,
  tpm_event_load_options = 1,
};

// Has the firmware measure length bytes at address into the TPM and log
// them as the given event. EFI_UNSUPPORTED without a TPM; callers go on
// whatever it returns.
efi_status tpm_measure_data(uint32_t address, uint32_t length, tpm_event_index event);

#endif
