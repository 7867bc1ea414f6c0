/* Environment of the device-tree library inside the image: fixed-width
 * types, big-endian conversions and our own string routines. The byte
 * swaps are plain shifts: the oldest cores have no byte-reverse
 * instruction, and a builtin could turn into a library call. */
#ifndef VARKO_LIBFDT_ENV_H
#define VARKO_LIBFDT_ENV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "boot/string_routines.h"

#ifndef INT_MAX
#define INT_MAX 0x7fffffff
#endif

#ifdef __cplusplus
extern "C" {
#endif
void report_buffer_overflow(const char *routine);
#ifdef __cplusplus
}
#endif

typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

static inline uint16_t fdt16_to_cpu(fdt16_t x) {
  return (uint16_t)((x >> 8) | (x << 8));
}
static inline uint32_t fdt32_to_cpu(fdt32_t x) {
  return (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24);
}
static inline uint64_t fdt64_to_cpu(fdt64_t x) {
  return ((uint64_t)fdt32_to_cpu((uint32_t)x) << 32) | fdt32_to_cpu((uint32_t)(x >> 32));
}
#define cpu_to_fdt16(x) fdt16_to_cpu(x)
#define cpu_to_fdt32(x) fdt32_to_cpu(x)
#define cpu_to_fdt64(x) fdt64_to_cpu(x)

/* The library's string-list lookups measure each string with strnlen
 * bounded by the property's end; a length beyond that bound means a broken
 * string routine, and the system stops rather than read on. */
static inline size_t fdt_checked_strnlen(const char *s, size_t max) {
  size_t n = strnlen(s, max);
  if (n > max)
    report_buffer_overflow("strnlen");
  return n;
}
#define strnlen(s, max) fdt_checked_strnlen((s), (max))

#endif
