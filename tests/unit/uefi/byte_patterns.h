// File and disk contents for tests: bytes that differ from one position to
// the next and from one seed to another, so that a byte out of place, a
// missing run or another file's bytes show.
#ifndef VARKO_TESTS_UEFI_BYTE_PATTERNS_H
#define VARKO_TESTS_UEFI_BYTE_PATTERNS_H

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> bytes_of(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  }
  return bytes;
}

#endif
