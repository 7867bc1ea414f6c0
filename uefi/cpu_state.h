// The processor state at entry and at exit, published for the kernel.
#ifndef VARKO_UEFI_CPU_STATE_H
#define VARKO_UEFI_CPU_STATE_H

#include "uefi/efi/types.h"

// Checks that the processor can run the kernel and records its state at
// entry; a failure ends the boot.
efi_status check_cpu_and_record_entry_state();

#endif
