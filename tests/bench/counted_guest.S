// A guest whose every instruction count is known, for the instruction
// counter's test: QEMU starts it as a raw kernel on virt and it exits
// through semihosting.

	.syntax unified
	.arm
	.global guest_start, guest_work, guest_after_work, guest_done
guest_start:
	mov	r0, #5			// 1
1:	subs	r0, r0, #1		// 5
	bne	1b			// 5
	bl	guest_work		// 1: 12 before guest_work
guest_after_work:
	b	guest_done		// 1 after it
guest_work:
	add	r1, r1, r1		// 3 in it
	add	r1, r1, r1
	mov	pc, lr
guest_done:
	mov	r0, #0x18		// SYS_EXIT, with "application exit"
	ldr	r1, =0x20026
	svc	#0x123456
	b	.
