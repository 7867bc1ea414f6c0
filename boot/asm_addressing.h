// Assembly macros for reaching symbols from code that runs at any address.
// Only for assembly files.
#ifndef VARKO_BOOT_ASM_ADDRESSING_H
#define VARKO_BOOT_ASM_ADDRESSING_H
#ifdef __ASSEMBLER__

// reg = run-time address of sym, for a symbol in another section.
.macro adr_far reg, sym
	ldr	\reg, 7f
6:	add	\reg, pc, \reg
	b	8f
7:	.word	\sym - (6b + 8)
8:
.endm

#endif
#endif
