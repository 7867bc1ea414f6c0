/* QEMU's virt machine loads a raw -kernel image at RAM + 0x10000. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(hc_entry)

SECTIONS
{
	. = 0x40010000;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.got .got.*)
		*(.data .data.*)
	}
	.bss (NOLOAD) : ALIGN(8) { *(.bss .bss.* COMMON) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note .note.*) }
}
