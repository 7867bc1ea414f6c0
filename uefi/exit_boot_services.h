// Leaving the firmware's boot services on the final memory map.
#ifndef VARKO_UEFI_EXIT_BOOT_SERVICES_H
#define VARKO_UEFI_EXIT_BOOT_SERVICES_H

#include "uefi/exit_context.h"

// Runs on each map just fetched, before ExitBootServices; it must not
// allocate, print or call the firmware.
using memory_map_callback = efi_status (*)(memory_map_buffer *map, exit_context *context);

// Takes and publishes the final memory map, runs the callback on it and
// calls ExitBootServices; a stale map key (EFI_INVALID_PARAMETER) is
// retried once, on the map read again into the same block. A callback
// failure on the first map withdraws and frees it; any later failure
// leaves it published. EFI_SUCCESS means boot services are gone.
efi_status leave_boot_services(efi_handle image_handle, exit_context *context,
                               memory_map_callback callback);

#endif
