/* The test kernel runs wherever the boot image puts it: it is linked at 0
 * and must need no relocation, so the link refuses anything that would. Its
 * writable state and stack are part of the file, so it never writes RAM
 * outside the bytes that the boot image unpacked. */
#include "testkernel/kernel_header.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(tk_entry)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	.got : { *(.got .got.*) }
	.state : ALIGN(8) {
		tk_unchecked_start = .;
		KEEP(*(.state.checksum))
		*(.state.* .data .data.* .bss .bss.* COMMON)
		. = ALIGN(8);
		. += TK_STACK_SIZE;
		tk_stack_top = .;
		tk_unchecked_end = .;
	}
	.rel.dyn : { *(.rel.* .rela.*) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note .note.* .init_array*) }
}

ASSERT(tk_entry == 0, "the kernel is entered at its first byte")
ASSERT(SIZEOF(.got) == 0, "the test kernel must reach its data pc-relative, not through a GOT")
ASSERT(SIZEOF(.rel.dyn) == 0, "the test kernel must not need relocations")
