// The saved EFI system table: every firmware call of the UEFI loader goes
// through it.
#ifndef VARKO_UEFI_FIRMWARE_H
#define VARKO_UEFI_FIRMWARE_H

#include "uefi/efi/system_table.h"

// Hidden, so that it is reached pc-relative like all of the loader's data:
// the loader never touches the global-offset table.
#pragma GCC visibility push(hidden)
// Stored by the entry point before anything else; never cleared.
extern efi_system_table *system_table;
#pragma GCC visibility pop

inline efi_boot_services *boot_services() {
  return system_table->boot_services;
}

inline efi_runtime_services *runtime_services() {
  return system_table->runtime_services;
}

#endif
