// The description of the frame buffer that the kernel receives.
#ifndef VARKO_UEFI_DISPLAY_INFO_H
#define VARKO_UEFI_DISPLAY_INFO_H

#include "uefi/efi/types.h"

struct display_info;

// A new, zeroed record already published as a configuration table, or null.
display_info *alloc_display_info_table();
// Chooses a graphics output and its mode and fills the record; handles_size
// is what the caller's LocateHandle probe reported.
efi_status select_display_mode(display_info *info, const efi_guid *gop_guid,
                               uint32_t handles_size);
// Withdraws and frees the record; null does nothing.
void remove_display_info_table(display_info *info);

#endif
