// A random seed, gathered and published for the kernel.
#ifndef VARKO_UEFI_RANDOM_SEED_H
#define VARKO_UEFI_RANDOM_SEED_H

#include "uefi/efi/types.h"

// The kernel finds the seed under this GUID. The "RandomSeed" variable
// lives under it too, and an earlier boot stage may have published a seed
// of its own there.
constexpr efi_guid random_seed_table_guid = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// size seed bytes follow the header.
struct random_seed_record {
  uint32_t size;
};
static_assert(sizeof(random_seed_record) == 4);

inline uint8_t *seed_bytes(random_seed_record *record) {
  return reinterpret_cast<uint8_t *>(record + 1);
}

// Publishes a record holding, in this order, 32 bytes from the firmware's
// RNG, the bytes of the "RandomSeed" variable (which it deletes) and the
// seed of a record an earlier stage published (512 bytes at most), of
// those that could be had. Every seed byte it gives back or leaves behind
// is zeroed first, and the earlier record is wiped and freed only once the
// new one is published. EFI_SUCCESS when the record was published; without
// an RNG or the variable, LocateProtocol's status, silently.
efi_status gather_random_seed();

// size bytes from the firmware's RNG with its default algorithm.
efi_status rng_get_bytes(uint32_t size, uint8_t *buffer);

#endif
