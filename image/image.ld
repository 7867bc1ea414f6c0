/* One link of the whole image, at address 0: file offsets equal PE
 * relative virtual addresses, and `objcopy -O binary` gives the image.
 *
 * Nothing relocates the image but the entry code's own rebasing of the
 * global-offset table, so this script refuses whatever would need more:
 * a PLT, static constructors, dynamic relocations, or absolute addresses
 * in initialised data. */
#include "boot/boot_layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(header_prologue)
/* Reached only through the PE header: keep it through --gc-sections. */
EXTERN(uefi_image_entry)

PE_SECTION_ALIGNMENT = 0x1000;
PE_FILE_ALIGNMENT = 0x200;

SECTIONS
{
	. = 0;
	.head : {
		KEEP(*(.head))
		. = PE_SECTION_ALIGNMENT;
	}

	/* The control path keeps its pieces in this order: the entry, whose
	 * first part a relocated image no longer needs; the cache operations
	 * (enable, dispatcher and table, disable, flush); the code that runs
	 * once the MMU is off: the end of the common path and the hand-off,
	 * the HYP stub, and last the UEFI hand-over entry, which cleans from
	 * the dispatcher to its own end, so one clean covers it all (asserted
	 * below). */
	.text : {
		__text_start = .;
		KEEP(*(.text.boot_entry))
		*(.text.cache_enable)
		__cleaned_code_start = .;
		*(.text.cache_dispatch)
		*(.text.cache_disable)
		*(.text.cache_flush)
		*(.text.handoff)
		*(.text.hyp_stub)
		*(.text.handoff_entry)
		__cleaned_code_end = .;
		*(.text .text.*)
		KEEP(*(.size_table))
		*(.rodata .rodata.*)
		KEEP(*(.payload))
		. = ALIGN(PE_SECTION_ALIGNMENT);
	}

	.data : {
		__data_start = .;
		/* Rebased word by word by the entry code. The PLT part of the GOT
		 * holds only the dynamic linker's reserved words: nothing reads
		 * them, so they stay out of the rebased range. */
		__got_start = .;
		*(.got)
		__got_end = .;
		*(.got.plt)
		__absolute_data_start = .;
		*(.data.rel.ro .data.rel.ro.* .data.rel .data.rel.*)
		__absolute_data_end = .;
		*(.data .data.*)
		. = ALIGN(PE_FILE_ALIGNMENT);
		__data_end = .;
	}

	/* Beyond the file: BSS (its first words in the order outside readers
	 * expect), the boot stack and the scratch heap. */
	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss.heap_end) *(.bss.heap_start) *(.bss.output_address) *(.bss.machine_type)
		*(.bss.crc32_table) *(.bss.heap_live_count) *(.bss.heap_next)
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		__bss_end = .;
		. += BOOT_STACK_SIZE;
		boot_stack_top = .;
		scratch_heap = .;
		. += SCRATCH_HEAP_SIZE;
		__scratch_heap_end = .;
	}

	.plt : { *(.plt) *(.iplt) }
	.init_array : { *(.init_array .init_array.* .ctors .ctors.* .preinit_array) }
	.rel.dyn : { *(.rel.* .rela.*) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note .note.*) }
}

ASSERT(SIZEOF(.plt) == 0, "the image must not need a PLT")
ASSERT(SIZEOF(.init_array) == 0, "static constructors are not allowed: nothing would run them")
ASSERT(SIZEOF(.rel.dyn) == 0, "the image must not need dynamic relocations")
ASSERT(__absolute_data_end == __absolute_data_start,
       "initialised data holds absolute addresses: the image would not be position independent")
ASSERT(boot_entry == __text_start, "boot_entry must open .text: the prologue branches there")
ASSERT(__bss_start == __data_end, "BSS must start where the file ends")
ASSERT((boot_stack_top & 7) == 0, "the boot stack top must be 8-byte aligned")

/* The UEFI hand-over cleans [dispatch_cpu_cache_op, uefi_handoff_end) to
 * memory before the MMU goes off: that range must be exactly the code that
 * runs from then on, and hold the entries of each piece of it. */
ASSERT(dispatch_cpu_cache_op == __cleaned_code_start,
       "dispatch_cpu_cache_op must open the code the UEFI hand-over cleans")
ASSERT(uefi_handoff_end == __cleaned_code_end,
       "uefi_handoff_end must close the code the UEFI hand-over cleans")
#define CLEANED(entry) (entry >= __cleaned_code_start && entry < __cleaned_code_end)
ASSERT(CLEANED(disable_caches) && CLEANED(flush_caches_range) && CLEANED(jump_to_kernel)
       && CLEANED(kernel_entry_hyp_vectors) && CLEANED(hyp_call_set_vector_base)
       && CLEANED(hyp_handler_vectors) && CLEANED(uefi_handoff_entry),
       "code that runs once the MMU is off lies outside what the UEFI hand-over cleans")

/* Values of the boot and PE/COFF headers and the size table. Absolute, so
 * the words that hold them are constants, never addresses to rebase. */
image_end_address = ABSOLUTE(__data_end);
image_size_table_offset = ABSOLUTE(image_size_table);
decompressed_size_word_offset = ABSOLUTE(decompressed_size_word);
image_extra_ram = ABSOLUTE(__scratch_heap_end - __data_end);
pe_entry_point = ABSOLUTE(uefi_image_entry);
pe_text_start = ABSOLUTE(__text_start);
pe_text_size = ABSOLUTE(__data_start - __text_start);
pe_data_start = ABSOLUTE(__data_start);
pe_data_raw_size = ABSOLUTE(__data_end - __data_start);
/* The firmware reserves and zeroes the whole run-time footprint, the
 * scratch heap included, so it places nothing there while the image runs. */
pe_data_virtual_size = ABSOLUTE(__scratch_heap_end - __data_start);
pe_size_of_image = ABSOLUTE(ALIGN(__scratch_heap_end, PE_SECTION_ALIGNMENT));
pe_size_of_headers = ABSOLUTE(__text_start);
