// The handles that carry a protocol, read into firmware pool.
#ifndef VARKO_UEFI_HANDLE_LOOKUP_H
#define VARKO_UEFI_HANDLE_LOOKUP_H

#include "uefi/efi/types.h"

// Reads the handles with protocol into a fresh pool buffer of size bytes
// (what a LocateHandle probe reported). *handles is null when the buffer
// could not be had; otherwise the caller frees it, whatever the result.
// On success *count never reaches past the buffer, whatever size the
// firmware then reports.
efi_status locate_handles_in_pool(const efi_guid *protocol, uint32_t size, efi_handle **handles,
                                  uint32_t *count);

#endif
