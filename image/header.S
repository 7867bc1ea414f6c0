// The first 0x140 bytes of the image: an executable prologue that is also
// an MS-DOS stub, the boot header that boot loaders read, and the PE/COFF
// header that UEFI firmware reads. Every value that depends on the code or
// the payload comes from the linker script.

	.syntax unified
	.arm

	.equ	EOR_R5_MZ, 0xe2255a4d	// eor r5, r5, #0x4d000; bytes 'M' 'Z'
	.equ	BOOT_MAGIC, 0x016f2818
	.equ	ENDIAN_FLAG, 0x04030201
	.equ	SIZE_TABLE_MARKER, 0x45454545
	.equ	PE_MACHINE_ARM, 0x01c2
	.equ	PE_CHARACTERISTICS, 0x0306	// executable, 32-bit, stripped
	.equ	PE32_MAGIC, 0x010b
	.equ	PE_SUBSYSTEM_EFI_APPLICATION, 10
	.equ	PE_DATA_DIRECTORIES, 6
	.equ	PE_SCN_TEXT, 0x60000020		// code, execute, read
	.equ	PE_SCN_DATA, 0xc0000040		// initialised data, read, write
	.equ	A32_NOP, 0xe320f000

	.section .head, "ax"
	.global header_prologue
header_prologue:
	.word	EOR_R5_MZ
	.word	EOR_R5_MZ			// the pair leaves r5 unchanged
	.rept	6
	mov	r0, r0
	.endr
	b	boot_entry

	.global boot_image_header
boot_image_header:
	.word	BOOT_MAGIC
	.word	0				// runs at any load address
	.word	image_end_address
	.word	ENDIAN_FLAG
	.word	SIZE_TABLE_MARKER
	.word	image_size_table_offset
	.word	pe_header - header_prologue	// e_lfanew

pe_header:
	.ascii	"PE\0\0"
	.hword	PE_MACHINE_ARM
	.hword	(section_table_end - section_table) / 40
	.word	0, 0, 0				// time stamp, symbol table, symbols
	.hword	optional_header_end - optional_header
	.hword	PE_CHARACTERISTICS

optional_header:
	.hword	PE32_MAGIC
	.byte	0x02, 0x14			// linker version
	.word	pe_text_size			// SizeOfCode
	.word	pe_data_virtual_size		// SizeOfInitializedData
	.word	0				// SizeOfUninitializedData
	.word	pe_entry_point			// AddressOfEntryPoint
	.word	pe_text_start			// BaseOfCode
	.word	pe_data_start			// BaseOfData
	.word	0				// ImageBase
	.word	PE_SECTION_ALIGNMENT
	.word	PE_FILE_ALIGNMENT
	.hword	0, 0				// operating-system version
	.hword	3, 0				// image version
	.hword	0, 0				// subsystem version
	.word	0				// Win32VersionValue
	.word	pe_size_of_image
	.word	pe_size_of_headers
	.word	0				// CheckSum
	.hword	PE_SUBSYSTEM_EFI_APPLICATION
	.hword	0				// DllCharacteristics
	.word	0, 0, 0, 0			// stack and heap reserve and commit
	.word	0				// LoaderFlags
	.word	PE_DATA_DIRECTORIES
	// No exports, imports, resources, exceptions, signature or base
	// relocations: the code is position independent.
	.rept	PE_DATA_DIRECTORIES
	.word	0, 0
	.endr
optional_header_end:

section_table:
	.ascii	".text\0\0\0"
	.word	pe_text_size, pe_text_start, pe_text_size, pe_text_start
	.word	0, 0				// relocations, line numbers
	.hword	0, 0
	.word	PE_SCN_TEXT
	.ascii	".data\0\0\0"
	.word	pe_data_virtual_size, pe_data_start, pe_data_raw_size, pe_data_start
	.word	0, 0
	.hword	0, 0
	.word	PE_SCN_DATA
section_table_end:
	.word	A32_NOP, A32_NOP
