// The first-level translation table that the cache handlers build below the
// kernel: a flat map of 1 MiB sections, cacheable only in a window round
// the table and over the running code. Read by the handlers and by the test
// kernel that checks what was left behind. Valid in C++ and in assembly
// (plain numbers only).
#ifndef VARKO_PAGE_DIRECTORY_H
#define VARKO_PAGE_DIRECTORY_H

#define PAGE_DIRECTORY_ENTRIES 4096
#define PAGE_DIRECTORY_ALIGN 0x4000
#define SECTION_SHIFT 20

// Every entry: AP = 0b11 (full access), domain 0.
#define SECTION_AP_FULL 0xC00
// The low byte of an entry, type 0b10 (section) included. Outside the
// window: no C, no B (strongly ordered), bit 4 set, which is XN on the
// ARMv7 format and must be one on older cores.
#define SECTION_UNCACHED 0x12
// Cacheable, per family: C and B, plus bit 4 on the older cores. On ARMv7
// bit 4 is XN, so it stays clear where code may run.
#define SECTION_CACHED_V4 0x1E
#define SECTION_CACHED_V7 0x0E

// The cacheable window starts at the table rounded down to 256 KiB and
// spans 256 MiB.
#define CACHEABLE_WINDOW_ALIGN_SHIFT 18
#define CACHEABLE_WINDOW_SIZE 0x10000000

#endif
