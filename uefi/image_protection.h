// Page permissions of a loaded image's region through the firmware's
// memory attribute protocol.
#ifndef VARKO_UEFI_IMAGE_PROTECTION_H
#define VARKO_UEFI_IMAGE_PROTECTION_H

#include <stdint.h>

// Makes the first code_length bytes of the region [base, base + length)
// read-only and executable, and, when the region is executable now, the
// rest of it non-executable. Silent without the protocol; every failure
// is a warning and ends the work, keeping what was already changed. A
// region that is empty, wraps past the top of the address space or is
// shorter than its code is left alone with a warning.
void protect_image_region(uint32_t base, uint32_t length, uint32_t code_length);

#endif
