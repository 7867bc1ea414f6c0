// The CRC-32 (reflected, polynomial 0xEDB88320) that the XZ format uses.
#ifndef VARKO_BOOT_CRC32_H
#define VARKO_BOOT_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t crc32_table[256];
void xz_crc32_init(void);
uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc);

#ifdef __cplusplus
}
#endif

#endif
