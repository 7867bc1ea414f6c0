// First byte of the test kernel. Saves what the boot image handed over
// before any of it can change, sets up the stack inside the kernel's own
// file (it writes no byte outside the file) and runs the checks.

#include "arch/processor_registers.h"
#include "testkernel/kernel_header.h"

	.syntax unified
	.arm

	.section .text.entry, "ax"
	.global tk_entry
tk_entry:
	b	tk_start
	.word	TK_MAGIC
	.word	0				// file size, patched by the build
	.word	tk_unchecked_start - tk_entry
	.word	tk_unchecked_end - tk_entry

tk_start:
	ldr	r3, entry_state_distance	// r3 = &entry_state; r0-r2 untouched
1:	add	r3, pc, r3
	stmia	r3, {r0-r2}
	mrs	r0, cpsr
	cp15_read r1, CP15_SCTLR
	adr	r2, tk_entry
	add	ip, r3, #TK_STATE_CPSR
	stmia	ip, {r0-r2}
	ldr	sp, stack_top_distance
2:	add	sp, pc, sp
	mov	r0, r3
	bl	test_kernel_main
	b	.

entry_state_distance:
	.word	entry_state - (1b + 8)
stack_top_distance:
	.word	tk_stack_top - (2b + 8)

// The first word of the unchecked range holds the checksum (patched by the
// build); the entry state and the stack follow.
	.section .state.checksum, "aw"
	.global tk_checksum
tk_checksum:
	.word	0
	.section .state.entry, "aw"
	.balign	4
entry_state:
	.space	TK_STATE_SIZE
