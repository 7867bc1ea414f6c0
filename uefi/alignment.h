// Rounding of 64-bit physical and virtual addresses.
#ifndef VARKO_UEFI_ALIGNMENT_H
#define VARKO_UEFI_ALIGNMENT_H

#include <stdint.h>

// Rounds up to a power-of-two alignment: an aligned value stays, 0 stays 0.
inline constexpr uint64_t align_up(uint64_t value, uint64_t alignment) {
  return ((value - 1) | (alignment - 1)) + 1;
}
static_assert(align_up(0, 0x1000) == 0 && align_up(1, 0x1000) == 0x1000 &&
              align_up(0x2000, 0x1000) == 0x2000);

#endif
