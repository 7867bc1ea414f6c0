/* XZ Embedded as the image uses it: single-call mode only, the ARM branch
 * filter as the only BCJ filter, integrity checks none and CRC32, memory
 * from the scratch heap, our own CRC-32 and string routines. */
#ifndef VARKO_XZ_CONFIG_H
#define VARKO_XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "boot/string_routines.h"
#include "xz.h"

void *scratch_alloc(int32_t size);
void scratch_free(void *block);

#define kmalloc(size, flags) scratch_alloc((int32_t)(size))
#define kfree(ptr) scratch_free(ptr)
#define vmalloc(size) scratch_alloc((int32_t)(size))
#define vfree(ptr) scratch_free(ptr)

#define noinline_for_stack __attribute__((__noinline__))
#define NOINLINE __attribute__((__noinline__))
#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif

#define memeq(a, b, size) (memcmp(a, b, size) == 0)
#define memzero(buf, size) memset(buf, 0, size)

#ifndef min
#define min(x, y) ((x) < (y) ? (x) : (y))
#endif
#define min_t(type, x, y) min((type)(x), (type)(y))

/* Byte-wise: the input and output need not be aligned, and the MMU may be
 * off. */
static inline uint32_t get_unaligned_le32(const uint8_t *buf) {
  return (uint32_t)buf[0] | ((uint32_t)buf[1] << 8) | ((uint32_t)buf[2] << 16) |
         ((uint32_t)buf[3] << 24);
}
static inline uint32_t get_unaligned_be32(const uint8_t *buf) {
  return ((uint32_t)buf[0] << 24) | ((uint32_t)buf[1] << 16) | ((uint32_t)buf[2] << 8) |
         (uint32_t)buf[3];
}
static inline void put_unaligned_le32(uint32_t val, uint8_t *buf) {
  buf[0] = (uint8_t)val;
  buf[1] = (uint8_t)(val >> 8);
  buf[2] = (uint8_t)(val >> 16);
  buf[3] = (uint8_t)(val >> 24);
}
static inline void put_unaligned_be32(uint32_t val, uint8_t *buf) {
  buf[0] = (uint8_t)(val >> 24);
  buf[1] = (uint8_t)(val >> 16);
  buf[2] = (uint8_t)(val >> 8);
  buf[3] = (uint8_t)val;
}
#define get_le32 get_unaligned_le32

#endif
