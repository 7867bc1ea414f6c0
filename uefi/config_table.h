// Lookup in the firmware's configuration tables.
#ifndef VARKO_UEFI_CONFIG_TABLE_H
#define VARKO_UEFI_CONFIG_TABLE_H

#include "uefi/efi/types.h"

// The VendorTable of the first entry with this GUID, or null.
void *find_config_table(efi_guid guid);

#endif
