// A bare-metal stage for the cache operations: the tests load it anywhere,
// point the registers and pc at one operation through the gdbstub and let
// it return here, where they read what it did.

	.syntax unified
	.arm

	.section .text.harness, "ax"
	.global harness_return
harness_return:
	b	harness_return
