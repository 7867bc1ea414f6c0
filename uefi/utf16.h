// The surrogate ranges of UTF-16: a high surrogate and a low one after it
// make one character above U+FFFF.
#ifndef VARKO_UEFI_UTF16_H
#define VARKO_UEFI_UTF16_H

#include <stdint.h>

inline bool is_high_surrogate(uint32_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}

inline bool is_low_surrogate(uint32_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

#endif
