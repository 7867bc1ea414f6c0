// The TPM event log, copied and published for the kernel, and the
// measurements that the loader adds to it.
#ifndef VARKO_UEFI_TPM_EVENT_LOG_H
#define VARKO_UEFI_TPM_EVENT_LOG_H

#include "uefi/efi/types.h"

// The kernel finds the copy of the firmware's log under this GUID.
constexpr efi_guid tpm_log_table_guid = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// One pool block of sizeof(tpm_log_record) + log_size bytes: the log
// bytes start at offset 9, and the block's last 3 bytes are zero.
struct tpm_log_record {
  uint32_t log_size;
  // Bytes of events that the firmware's final-events table already held
  // when the log was copied: the kernel takes only the later ones from it.
  uint32_t final_events_size;
  uint8_t format;  // as GetEventLog names it: 1 (TCG 1.2) or 2 (TCG 2)
  uint8_t log[];
};
static_assert(sizeof(tpm_log_record) == 12);
static_assert(offsetof(tpm_log_record, final_events_size) == 4);
static_assert(offsetof(tpm_log_record, format) == 8);
static_assert(offsetof(tpm_log_record, log) == 9);

// Copies the firmware's log and publishes it under tpm_log_table_guid.
// Handles every failure itself: the boot goes on without the log.
void publish_tpm_event_log();

// What a measurement is logged as.
enum tpm_event_index : uint32_t {
  tpm_event_initial_ramdisk = 0,
  tpm_event_load_options = 1,
};

// Has the firmware measure length bytes at address into the TPM and log
// them as the given event. EFI_UNSUPPORTED without a TPM, silently; any
// other failure is shown as a warning. Callers go on whatever it returns.
efi_status tpm_measure_data(uint32_t address, uint32_t length, tpm_event_index event);

#endif
