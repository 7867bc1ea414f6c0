// The TPM event log, copied and published for the kernel.
#ifndef VARKO_UEFI_TPM_EVENT_LOG_H
#define VARKO_UEFI_TPM_EVENT_LOG_H

// Handles every failure itself: the boot goes on without the log.
void publish_tpm_event_log();

#endif
