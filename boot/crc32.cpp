/*
 * Computes CRC-32 one byte at a time from a table that xz_crc32_init must fill first; with the
 * table still zero, sums come out wrong.
 */
#include "boot/crc32.h"

extern "C" {
uint32_t crc32_table[256];
}

namespace {
constexpr uint32_t crc32_polynomial = 0xEDB88320;
}

extern "C" void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c >> 1) ^ ((c & 1) != 0 ? crc32_polynomial : 0);
    }
    crc32_table[i] = c;
  }
}

extern "C" uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc) {
  // Undoes the final inversion, so passing an earlier result continues it; start with 0.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc = crc32_table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}
