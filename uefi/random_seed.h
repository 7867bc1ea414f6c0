// A random seed, gathered and published for the kernel.
#ifndef VARKO_UEFI_RANDOM_SEED_H
#define VARKO_UEFI_RANDOM_SEED_H

#include "uefi/efi/types.h"

efi_status gather_random_seed();

#endif
