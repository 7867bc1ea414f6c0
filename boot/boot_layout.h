// Sizes and distances of the running image that the entry code, the
// unpacker, the linker script and outside boot loaders agree on. Valid in
// C++, in assembly and in the linker script (plain numbers only).
#ifndef VARKO_BOOT_LAYOUT_H
#define VARKO_BOOT_LAYOUT_H

// The kernel goes this far above the start of RAM (boot-loader road) or
// above the 2 MiB-aligned kernel base (UEFI road).
#define KERNEL_TEXT_OFFSET 0x8000
// First-level page table: 16 KiB directly below the kernel.
#define PAGE_DIRECTORY_SIZE 0x4000
#define BOOT_STACK_SIZE 0x1000
#define SCRATCH_HEAP_SIZE 0x10000
// The first guess at the start of RAM is the running address rounded down
// to this boundary.
#define MEMORY_START_GUESS_MASK 0xF8000000
// Early caches stay off when the kernel lies less than this far above the
// end of BSS (the bound is this much above BSS end, minus one 8-byte step).
#define EARLY_CACHE_HEADROOM (0x100000 + 0x4000 - 8)
// A relocated copy lands this far above the end of the unpacked kernel,
// rounded down to RELOCATION_ALIGN.
#define RELOCATION_GAP 0x900
#define RELOCATION_ALIGN 256
#define RELOCATION_CHUNK 32

// Bit 0 of the kernel destination register: the caches are not on yet, so
// the flush handlers leave the data cache alone.
#define CACHES_OFF_FLAG 0x1

// Debug-monitor request that asks for supervisor mode from user mode.
#define MONITOR_SVC_NUMBER 0x123456
#define MONITOR_OP_ENTER_SVC 0x17

// Machine type handed to the kernel after a UEFI start.
#define MACHINE_TYPE_UEFI 0xFFFFFFFF

#endif
