// Whether the loader may still call the firmware's boot services.
#ifndef VARKO_UEFI_BOOT_SERVICES_STATE_H
#define VARKO_UEFI_BOOT_SERVICES_STATE_H

#pragma GCC visibility push(hidden)
// Set just before the first ExitBootServices call, whatever it answers. A
// firmware may shut boot services down in part even when it refuses the
// map key, so from then on the loader calls nothing but the memory
// allocation services (and ExitBootServices once more): no console output,
// no configuration tables. Never cleared.
extern bool exit_boot_services_attempted;
#pragma GCC visibility pop

#endif
