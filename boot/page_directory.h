// The first-level translation table that the cache handlers build below the
// kernel: a flat map of 1 MiB sections, cacheable only in a window round
// the table and over the running code. Read by the handlers and by the test
// kernel that checks what was left behind. Valid in C++ and in assembly
// (plain numbers only).
#ifndef VARKO_PAGE_DIRECTORY_H
#define VARKO_PAGE_DIRECTORY_H

#include "arch/translation_tables.h"

#define PAGE_DIRECTORY_ENTRIES 4096
#define PAGE_DIRECTORY_ALIGN 0x4000

// Every entry has full access (SECTION_AP_FULL) in domain 0; its low byte
// is one of these. Outside the window: no C, no B (strongly ordered), bit 4
// set, which is XN on the ARMv7 format and must be one on older cores.
#define SECTION_UNCACHED (SECTION_TYPE | SECTION_BIT4)
// Cacheable, per family: C and B, plus bit 4 on the older cores. On ARMv7
// bit 4 is XN, so it stays clear where code may run.
#define SECTION_CACHED_V4 (SECTION_UNCACHED | SECTION_C | SECTION_B)
#define SECTION_CACHED_V7 (SECTION_TYPE | SECTION_C | SECTION_B)

// The cacheable window starts at the table rounded down to 256 KiB and
// spans 256 MiB.
#define CACHEABLE_WINDOW_ALIGN_SHIFT 18
#define CACHEABLE_WINDOW_SIZE 0x10000000

#endif
