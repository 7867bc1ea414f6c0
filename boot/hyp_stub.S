// Hypervisor-mode stub. Keeps every register but r4, r7 and the flags.

	.syntax unified
	.arm

	.section .text.hyp_stub, "ax"
	.global install_hyp_handler
install_hyp_handler:
	mov	pc, lr
