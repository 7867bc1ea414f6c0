/* The reference decoder, linked where QEMU starts a raw kernel on virt
 * (RAM + 0x10000), so its global-offset table is right as linked. */
#include "boot/boot_layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(reference_entry)

SECTIONS
{
	. = 0x40010000;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
		KEEP(*(.payload))
	}
	.got : { *(.got .got.*) }
	.data : { *(.data .data.*) }
	.bss (NOLOAD) : ALIGN(8) {
		__bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		__bss_end = .;
		. += BOOT_STACK_SIZE;
		reference_stack_top = .;
		reference_heap = .;
		. += SCRATCH_HEAP_SIZE;
		reference_end = .;
	}
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note .note.* .init_array*) }
}
