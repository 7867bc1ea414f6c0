// The PE/COFF entry point that UEFI firmware calls.
#ifndef VARKO_UEFI_UEFI_ENTRY_H
#define VARKO_UEFI_UEFI_ENTRY_H

#include "uefi/efi/loaded_image.h"
#include "uefi/efi/system_table.h"

// Returns only when the boot failed, with the status for the firmware.
extern "C" efi_status uefi_image_entry(efi_handle image_handle, efi_system_table *table);

// Makes the command line from the load options and applies its options;
// on failure nothing is handed out.
efi_status get_and_parse_command_line(const efi_loaded_image_protocol *image,
                                      char **command_line);

#endif
