// Records for outside boot loaders: what the image needs besides its file.
#include "boot/boot_layout.h"

	.equ	SIZE_TABLE_TAG, 0x5a534c4b

	.section .size_table, "a"
	.global image_size_table
image_size_table:
	.word	(image_size_table_end - image_size_table) / 4
	.word	SIZE_TABLE_TAG
	.word	decompressed_size_word_offset	// where the unpacked size is
	.word	image_extra_ram			// RAM needed above the file
	.word	KERNEL_TEXT_OFFSET
	.word	SCRATCH_HEAP_SIZE
image_size_table_end:
	.word	0				// end of the list
