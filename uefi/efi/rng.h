// The random-number-generator protocol.
#ifndef VARKO_UEFI_EFI_RNG_H
#define VARKO_UEFI_EFI_RNG_H

#include "uefi/efi/types.h"

// Lets a caller obtain random bytes from the firmware, with the second GUID as one algorithm it
// may ask for.
constexpr efi_guid efi_rng_protocol_guid = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
constexpr efi_guid efi_rng_algorithm_raw = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

struct efi_rng_protocol {
  // The list size is in bytes and goes both ways: the room on entry, the size used or needed on
  // return.
  efi_status (*get_info)(efi_rng_protocol *self, uint32_t *rng_algorithm_list_size,
                         efi_guid *rng_algorithm_list);
  // A null algorithm asks for the firmware's default one.
  efi_status (*get_rng)(efi_rng_protocol *self, const efi_guid *rng_algorithm,
                        uint32_t rng_value_length, uint8_t *rng_value);
};
static_assert(sizeof(efi_rng_protocol) == 8);

#endif
