/* The test boot loader runs where QEMU puts it (RAM + 0x10000): linked at
 * 0 and needing no relocation, which the link checks. Everything it uses,
 * its page table and stack included, lies between its first byte and
 * tl_footprint_end, so it can keep that range out of the pattern fill. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(tl_entry)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	.got : { *(.got .got.*) }
	.data : { *(.data .data.*) }
	/* Not in the file and not cleared: nothing in it is read before it is
	 * written (the page table, the stack). */
	.bss (NOLOAD) : ALIGN(0x4000) {
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		. += 0x1000;
		tl_stack_top = .;
		tl_footprint_end = .;
	}
	.rel.dyn : { *(.rel.* .rela.*) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note .note.* .init_array*) }
}

ASSERT(tl_entry == 0, "QEMU enters the loader at its first byte")
ASSERT((tl_vectors & 31) == 0, "VBAR needs a 32-byte aligned vector table")
ASSERT(SIZEOF(.got) == 0, "the loader must reach its data pc-relative, not through a GOT")
ASSERT(SIZEOF(.rel.dyn) == 0, "the loader must not need relocations")
