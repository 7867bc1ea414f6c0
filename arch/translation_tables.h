// The bits of translation-table entries that the image and its test
// programs write. Valid in C++ and in assembly (plain numbers only).
#ifndef VARKO_ARCH_TRANSLATION_TABLES_H
#define VARKO_ARCH_TRANSLATION_TABLES_H

// Short descriptors, a first-level section of 1 MiB.
#define SECTION_TYPE 0x2
#define SECTION_B 0x4
#define SECTION_C 0x8
// XN on ARMv7; before ARMv7 it must be one.
#define SECTION_BIT4 0x10
#define SECTION_AP_FULL 0xc00  // AP = 0b11: full access
#define SECTION_TEX0 0x1000
#define SECTION_SHIFT 20

// Long descriptors, a level-1 block of 1 GiB: the attribute index (into
// MAIR), AP[1] (one in HYP's own tables), the shareability, the access flag
// and execute-never.
#define BLOCK_VALID 0x1
#define BLOCK_ATTR_INDEX_SHIFT 2
#define BLOCK_AP1 (1 << 6)
#define BLOCK_SH_INNER (3 << 8)
#define BLOCK_AF (1 << 10)
#define BLOCK_XN_SHIFT 54

#endif
