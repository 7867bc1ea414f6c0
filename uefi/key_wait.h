// Waiting for a key on the firmware console, with a time limit.
#ifndef VARKO_UEFI_KEY_WAIT_H
#define VARKO_UEFI_KEY_WAIT_H

#include "uefi/efi/simple_text.h"
#include "uefi/efi/types.h"

// Waits until a key is pressed or timeout_us microseconds have passed.
// EFI_SUCCESS with the key in *key_out, EFI_TIMEOUT, EFI_UNSUPPORTED
// without a console input, or the failed call's status. The timer it
// uses exists only during the call.
efi_status await_key_or_timeout(uint32_t timeout_us, efi_input_key *key_out);

#endif
