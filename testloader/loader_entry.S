// The test boot loader's A32 parts: its entry from QEMU, its exception
// vectors with the debug monitor, and the last steps into the image, which
// change the processor mode and so cannot be C++.
//
// The loader is linked at 0 and runs where QEMU put it: everything here is
// reached pc-relative. It may start in SVC or HYP; the instructions of
// newer cores run only on the paths that need them.

#include "arch/processor_registers.h"
#include "boot/asm_addressing.h"
#include "boot/boot_layout.h"
#include "testloader/loader_abi.h"

// HTCR: 4 GiB from level 1, walks inner-shareable and write-back.
	.equ	HYP_HTCR, HTCR_RES1 | HTCR_SH0_INNER | HTCR_ORGN0_WRITE_BACK | HTCR_IRGN0_WRITE_BACK
// HMAIR0: attribute 0 normal write-back, attribute 1 device.
	.equ	HYP_HMAIR0, MAIR_NORMAL_WRITE_BACK | (MAIR_DEVICE << 8)

	.syntax unified
	.arm
	.arch	armv7-a
	.arch_extension virt
	.arch_extension sec

// r3-r12 get values that show where a register was used without being set.
.macro poison_registers
	.irp n, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
	ldr	r\n, =(REGISTER_POISON + \n * REGISTER_POISON_STEP)
	.endr
.endm

	.section .text.entry, "ax"
	.global tl_entry
// From QEMU: r0 = 0, r1 = machine type, r2 = boot parameters, SVC or HYP.
tl_entry:
	mov	r4, r1
	mov	r5, r2
	mrs	r6, cpsr
	adr_far	sp, tl_stack_top
	mov	r0, r4
	mov	r1, r5
	mov	r2, r6
	bl	loader_main
	b	.

// Exceptions from the image or from the loader itself end the test with a
// report; a supervisor call 0x123456 with r0 = 0x17 is the debug monitor's
// request for supervisor mode.
	.balign	32
	.global tl_vectors
tl_vectors:
	b	vector_reset
	b	vector_undefined
	b	monitor_call
	b	vector_prefetch_abort
	b	vector_data_abort
	b	vector_unused
	b	vector_irq
	b	vector_fiq

.macro exception_stub name, kind
\name:
	mov	r0, #\kind
	b	report_exception
.endm
	exception_stub vector_reset, EXCEPTION_RESET
	exception_stub vector_undefined, EXCEPTION_UNDEFINED
	exception_stub vector_prefetch_abort, EXCEPTION_PREFETCH_ABORT
	exception_stub vector_data_abort, EXCEPTION_DATA_ABORT
	exception_stub vector_unused, EXCEPTION_UNUSED
	exception_stub vector_irq, EXCEPTION_IRQ
	exception_stub vector_fiq, EXCEPTION_FIQ

// r0 = kind; lr and SPSR as the exception left them. Never returns.
report_exception:
	mov	r1, lr
	mrs	r2, spsr
	adr_far	sp, tl_stack_top
	bl	loader_exception
	b	.

// The debug monitor. Answers with SVC as the caller's mode, or leaves the
// caller in its mode when the runner asked for a monitor that cannot help.
// Keeps every register.
monitor_call:
	stmfd	sp!, {r0-r3, lr}
	ldr	r1, [lr, #-4]			// the A32 SVC instruction
	bic	r1, r1, #0xff000000
	ldr	r2, =MONITOR_SVC_NUMBER
	cmp	r1, r2
	cmpeq	r0, #MONITOR_OP_ENTER_SVC
	ldmfdne	sp!, {r0-r3, lr}
	movne	r0, #EXCEPTION_SUPERVISOR_CALL
	bne	report_exception
	adr_far	r1, monitor_stays_in_user
	ldr	r1, [r1]
	cmp	r1, #0
	mrseq	r2, spsr
	biceq	r2, r2, #PSR_MODE_MASK
	orreq	r2, r2, #PSR_MODE_SVC
	msreq	spsr_cxsf, r2
	ldmfd	sp!, {r0-r3, pc}^

// r0 = the image's first byte, r1 = CPSR to start it with, r2 = the values
// of r0-r2. From HYP through an exception return (which can reach every
// mode), else through SPSR and a return from this mode. Never returns.
	.global enter_image
enter_image:
	mrs	r3, cpsr
	and	r3, r3, #PSR_MODE_MASK
	cmp	r3, #PSR_MODE_HYP
	beq	1f
	mov	lr, r0
	msr	spsr_cxsf, r1
	ldmia	r2, {r0-r2}
	poison_registers
	movs	pc, lr
1:	adr_far	r3, tl_stack_top		// the debug monitor's stack
	msr	sp_svc, r3
	msr	elr_hyp, r0
	msr	spsr_cxsf, r1			// SPSR_hyp: HYP reaches it only as its own
	ldmia	r2, {r0-r2}
	poison_registers
	eret

// r0 = the hand-over entry, r1 = CPSR to call it with (the current mode,
// or SVC from HYP), r2 = the values of r0-r2. Never returns.
	.global call_handoff
call_handoff:
	mrs	r3, cpsr
	and	r3, r3, #PSR_MODE_MASK
	and	ip, r1, #PSR_MODE_MASK
	cmp	r3, ip
	beq	2f
	adr	r3, 2f				// HYP -> SVC, then on
	msr	elr_hyp, r3
	msr	spsr_cxsf, r1
	eret
2:	msr	cpsr_cx, r1			// the requested masks, same mode
	mov	ip, r0
	ldmia	r2, {r0-r2}
	.irp n, 3, 4, 5, 6, 7, 8, 9, 10, 11
	ldr	r\n, =(REGISTER_POISON + \n * REGISTER_POISON_STEP)
	.endr
	mov	lr, pc
	mov	pc, ip
	mov	r0, #EXCEPTION_HANDOFF_RETURNED
	mov	r1, lr
	mrs	r2, cpsr
	adr_far	sp, tl_stack_top
	bl	loader_exception
	b	.

// r1 = PL1's control register (SCTLR), or HYP's (HSCTLR) when hyp is 1.
.macro access_control_register access, hyp
	.if	\hyp
	\access r1, CP15_HSCTLR
	.else
	\access r1, CP15_SCTLR
	.endif
.endm

// The TLBs and the instruction cache invalidated, then MMU and both caches
// on, of PL1 (hyp 0) or of HYP (hyp 1).
.macro switch_on_mmu hyp
	mov	r1, #0
	.if	\hyp
	cp15_write r1, CP15_TLBIALLH
	.else
	cp15_write r1, CP15_TLBIALL
	.endif
	cp15_write r1, CP15_ICIALLU
	dsb
	isb
	access_control_register cp15_read, \hyp
	orr	r1, r1, #SCTLR_M
	orr	r1, r1, #SCTLR_C
	orr	r1, r1, #SCTLR_I
	access_control_register cp15_write, \hyp
	isb
.endm
// HSCTLR has the bits in the same places.
	.if	(SCTLR_M | SCTLR_C | SCTLR_I) != (HSCTLR_M | HSCTLR_C | HSCTLR_I)
	.error	"switch_on_mmu sets SCTLR's bits in HSCTLR"
	.endif

// r0 = a 16 KiB first-level table of sections. Turns on the MMU with that
// table and both caches (ARMv7). QEMU does not model caches, so there is
// no data cache to invalidate first.
	.global enable_mmu
enable_mmu:
	mov	r1, #0
	cp15_write r1, CP15_TTBCR	// TTBR0 only, short descriptors
	cp15_write r0, CP15_TTBR0
	mov	r1, #DACR_DOMAIN0_CLIENT_ONLY	// domain 0 checked against AP
	cp15_write r1, CP15_DACR
	switch_on_mmu 0
	mov	pc, lr

// r0 = a long-descriptor level-1 table of four 1 GiB blocks. Turns on the
// HYP MMU with that table and HYP's caches.
	.global enable_hyp_mmu
enable_hyp_mmu:
	mov	r1, #0
	cp15_write64 r0, r1, CP15_HTTBR_64
	ldr	r1, =HYP_HTCR
	cp15_write r1, CP15_HTCR
	ldr	r1, =HYP_HMAIR0
	cp15_write r1, CP15_HMAIR0
	switch_on_mmu 1
	mov	pc, lr

	.ltorg

	.section .data.monitor, "aw"
	.global monitor_stays_in_user
	.balign	4
monitor_stays_in_user:
	.word	0
