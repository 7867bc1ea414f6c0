// Whether the firmware enforces Secure Boot.
#ifndef VARKO_UEFI_SECURE_BOOT_H
#define VARKO_UEFI_SECURE_BOOT_H

#include <stdint.h>

enum secure_boot_state : uint32_t {
  secure_boot_unknown = 1,
  secure_boot_disabled = 2,
  secure_boot_enabled = 3,
};

// Never fails: what cannot be read makes the state unknown.
secure_boot_state query_secure_boot_state();

#endif
