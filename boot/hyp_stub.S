// Hypervisor-mode stub. An image entered in HYP does its work in SVC and
// hands the kernel back in HYP: install_hyp_handler leaves the HYP
// registers neutral and installs hyp_handler_vectors, through which code in
// SVC asks for two services with a hypervisor call (r0 = number, r1 =
// argument, HVC immediate 0):
//   HYP_CALL_SET_VECTOR_BASE  HVBAR = r1, returns r0 = 0
//   HYP_CALL_RESTART_AT       continues at r1 in HYP (bit 0 selects Thumb)
//   any other number          returns r0 = HYP_CALL_ERROR, changes nothing
// No stack and no memory besides these instructions and one constant word.
//
// Only install_hyp_handler runs outside HYP, and only up to its mode test.

#include "boot/hyp_stub.h"

	.syntax unified
	.arm

	.section .text.hyp_stub, "ax"

// Returns at once outside HYP. In HYP: no traps and no second stage, HYP
// translation, caches and alignment checks off, exceptions to HYP in A32,
// the virtual IDs equal to the real ones, and HVBAR at hyp_handler_vectors;
// returns still in HYP. Changes r4, r7 (in HYP only) and the flags; the
// entry code relies on r0-r3 and r9 surviving.
	.global install_hyp_handler
	.type	install_hyp_handler, %function
install_hyp_handler:
	mrs	r4, cpsr
	test_mode_hyp r4, r4
	movne	pc, lr

	hyp_instructions_begin
	adr	r4, hyp_handler_vectors
	cp15_write r4, CP15_HVBAR
	mov	r4, #0
	cp15_write r4, CP15_HCR
	cp15_write r4, CP15_HCPTR
	cp15_write r4, CP15_HSTR
	cp15_write r4, CP15_HSCTLR
	cp15_read r4, CP15_HDCR
	and	r4, r4, #HDCR_HPMN_MASK
	cp15_write r4, CP15_HDCR

	cp15_read r4, CP15_SCTLR
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #(SCTLR_ITD | SCTLR_SED)
	bic	r4, r4, #(SCTLR_WXN | SCTLR_UWXN)
	cp15_write r4, CP15_SCTLR

	cp15_read r4, CP15_MIDR
	cp15_write r4, CP15_VPIDR
	cp15_read r4, CP15_MPIDR
	cp15_write r4, CP15_VMPIDR

	// With a GIC system-register interface, let HYP and the kernel use it;
	// its HYP control goes neutral only once the enable reads back set.
	cp15_read r4, CP15_ID_PFR1
	tst	r4, #ID_PFR1_GIC_MASK
	beq	1f
	cp15_read r7, CP15_ICC_HSRE
	orr	r7, r7, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
	cp15_write r7, CP15_ICC_HSRE
	isb
	cp15_read r7, CP15_ICC_HSRE
	tst	r7, #ICC_HSRE_SRE
	movne	r7, #0
	cp15_write r7, CP15_ICH_HCR, ne
1:	isb
	mov	pc, lr
	hyp_instructions_end
	.size	install_hyp_handler, . - install_hyp_handler

// HVBAR needs a 32-byte boundary. Only the HYP trap slot (a hypervisor call
// from PL1 among others) leads anywhere; every other exception stops here.
	.balign	32
	.global hyp_handler_vectors
hyp_handler_vectors:
	b	.				// not used
	b	.				// undefined instruction
	b	.				// hypervisor call from HYP
	b	.				// prefetch abort
	b	.				// data abort
	b	hyp_call_dispatch		// HYP trap
	b	.				// IRQ
	b	.				// FIQ
hyp_call_error:
	.word	HYP_CALL_ERROR

// In HYP, with the caller's r0 and r1. Changes only r0 (and HVBAR); the
// syndrome is not read, so whatever arrives here is taken for a call.
	.type	hyp_call_dispatch, %function
hyp_call_dispatch:
	hyp_instructions_begin
	teq	r0, #HYP_CALL_SET_VECTOR_BASE
	cp15_write r1, CP15_HVBAR, eq
	moveq	r0, #0
	beq	1f
	teq	r0, #HYP_CALL_RESTART_AT
	bxeq	r1
	ldr	r0, hyp_call_error
1:	eret
	hyp_instructions_end
	.size	hyp_call_dispatch, . - hyp_call_dispatch

// From SVC: r0 = new HYP vector base. Returns r0 = 0; keeps r2-r12.
	.global hyp_call_set_vector_base
	.type	hyp_call_set_vector_base, %function
hyp_call_set_vector_base:
	mov	r1, r0
	mov	r0, #HYP_CALL_SET_VECTOR_BASE
	hyp_instructions_begin
	hvc	#0
	hyp_instructions_end
	mov	pc, lr
	.size	hyp_call_set_vector_base, . - hyp_call_set_vector_base

// From SVC: r0 = address to continue at, in HYP. Does not return.
	.global hyp_call_restart_at
	.type	hyp_call_restart_at, %function
hyp_call_restart_at:
	mov	r1, r0
	mov	r0, #HYP_CALL_RESTART_AT
	hyp_instructions_begin
	hvc	#0
	hyp_instructions_end
	b	.
	.size	hyp_call_restart_at, . - hyp_call_restart_at
