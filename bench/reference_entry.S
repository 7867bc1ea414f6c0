// First byte of the reference decoder, which QEMU starts as a raw kernel
// at the address it is linked for. Clears BSS (the allocator's words must
// start at 0, as the boot entry leaves them) and runs the decoder.

	.syntax unified
	.arm

	.section .text.entry, "ax"
	.global reference_entry
reference_entry:
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	ldr	sp, =reference_stack_top
	bl	reference_main
	b	.
