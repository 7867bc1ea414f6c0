/* The hypervisor-call test runs where QEMU puts a raw kernel: linked at 0
 * and needing no relocation, which the link checks. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(hc_entry)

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
	/* Not cleared: nothing in it is read before it is written. */
	.bss (NOLOAD) : ALIGN(8) {
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		. += 0x1000;
		hc_stack_top = .;
	}
	.rel.dyn : { *(.rel.* .rela.*) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note .note.* .init_array*) }
}

ASSERT(hc_entry == 0, "QEMU enters the test at its first byte")
ASSERT(SIZEOF(.got) == 0, "the test must reach its data pc-relative, not through a GOT")
ASSERT(SIZEOF(.rel.dyn) == 0, "the test must not need relocations")
