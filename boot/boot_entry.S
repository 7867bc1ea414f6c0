// The control path from the image's first byte (or from the UEFI loader) to
// the kernel. It runs before a stack, the image's globals or the caches can
// be used, so its state lives in fixed registers all the way:
//   r4  kernel destination; bit 0 set while the caches are not on yet
//   r7  machine type
//   r8  boot parameters (device tree or tagged list), passed on untouched
//   sp  top of boot_stack of the copy that is running (8-byte aligned)
//   SPSR of the running mode: the CPSR at entry; its mode field says
//       whether the kernel is to be entered in HYP
// Everything is found through position_table, so nothing is patched before
// boot_common_tail rebases the global-offset table.

#include "arch/processor_registers.h"
#include "boot/asm_addressing.h"
#include "boot/boot_layout.h"
#include "boot/hyp_stub.h"

	.syntax unified
	.arm

// From HYP to SVC with IRQ, FIQ and asynchronous aborts masked, by an
// exception return to the code behind the macro. psr = the current CPSR;
// psr and tmp are changed.
.macro drop_from_hyp_to_svc psr, tmp
	bic	\psr, \psr, #PSR_MODE_MASK
	orr	\psr, \psr, #(PSR_MODE_SVC | PSR_I | PSR_F)
	orr	\psr, \psr, #PSR_A
	msr	spsr_cxsf, \psr		// in HYP: SPSR_hyp
	adr	\tmp, 9f
	hyp_instructions_begin
	msr	elr_hyp, \tmp
	eret
	hyp_instructions_end
9:
.endm

// Z set when the boot-mode record (SPSR of the running mode) says HYP.
.macro test_boot_mode_hyp tmp
	mrs	\tmp, spsr
	test_mode_hyp \tmp, \tmp
.endm

// reg = the decompressed size, read byte by byte (the word may be unaligned)
// through the distance word at `distance`. Uses addr and tmp.
.macro read_decompressed_size reg, addr, tmp, distance
	adr	\addr, \distance
	ldr	\reg, [\addr]
	add	\addr, \addr, \reg
	ldrb	\reg, [\addr, #3]
	.irp byte, 2, 1, 0
	ldrb	\tmp, [\addr, #\byte]
	orr	\reg, \tmp, \reg, lsl #8
	.endr
.endm

	.section .text.boot_entry, "ax"
	.global boot_entry
boot_entry:
	// The CPSR at entry, the boot-mode record, in r6: r8-r12 are banked in
	// FIQ mode and would not survive the switch to SVC.
	mrs	r6, cpsr
	bl	install_hyp_handler		// keeps r0-r3, r5 and r6
	mov	r7, r1

	and	r0, r6, #3			// user mode: ask the debug monitor for SVC
	cmp	r0, #0
	moveq	r0, #MONITOR_OP_ENTER_SVC
	svceq	#MONITOR_SVC_NUMBER

	mrs	r0, cpsr
	tst	r0, #3
	beq	stuck_in_user_mode
	test_mode_hyp r0, r1
	bne	1f
	drop_from_hyp_to_svc r0, r1
	b	2f
1:	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_MODE_SVC | PSR_I | PSR_F)
	msr	cpsr_c, r0
2:	msr	spsr_cxsf, r6
	mov	r8, r2				// only now: r8 is banked in FIQ mode

	mov	r0, pc				// guess: running address rounded down
	and	r0, r0, #MEMORY_START_GUESS_MASK
	adr	r1, position_table_stack_top
	ldr	sp, [r1]
	add	sp, sp, r1
	bic	sp, sp, #7
	mov	r1, r8
	bl	resolve_memory_start
	add	r4, r0, #KERNEL_TEXT_OFFSET

	// Early caches, unless the kernel lies just above the running image: then
	// the relocation copy would run with caches over its own destination.
	adr	r0, early_cache_pc
	ldr	r1, position_table_headroom
early_cache_pc:
	add	r1, r1, r0
	cmp	r0, r4
	bhs	1f
	cmp	r4, r1
	orrlo	r4, r4, #1
	blo	resume_after_relocation
1:	bl	enable_caches

	.balign RELOCATION_CHUNK
resume_after_relocation:
	adr	r1, position_table_stack_top
	ldr	sp, [r1]
	add	sp, sp, r1
	bic	sp, sp, #7
	ldr	r6, [r1, #4]			// end of initialised data
	add	r6, r6, r1
	read_decompressed_size r9, r0, r1, position_table_size_word

	// Overlap test: the kernel is clear of the stack, heap and page table,
	// or ends before the code that still has to run.
	add	r0, sp, #(SCRATCH_HEAP_SIZE + PAGE_DIRECTORY_SIZE)
	cmp	r4, r0
	bhs	boot_common_tail
	add	r0, r4, r9
	adr	r1, boot_common_tail
	cmp	r0, r1
	bls	boot_common_tail

	// Self-relocation: copy the image from here on above the kernel's end,
	// top down in 32-byte blocks (the ranges may overlap), then restart there.
	add	r0, r0, #RELOCATION_GAP
	bic	r0, r0, #(RELOCATION_ALIGN - 1)	// destination
	adr	r5, resume_after_relocation
	bic	r5, r5, #(RELOCATION_CHUNK - 1)	// source start
	// Started in HYP: point HVBAR at the vectors' place in the copy first.
	test_boot_mode_hyp r1
	bne	1f
	mov	r9, r0
	adr_far	r1, hyp_handler_vectors
	sub	r1, r1, r5
	add	r0, r1, r0
	bl	hyp_call_set_vector_base
	mov	r0, r9
1:
	sub	r1, r6, r5
	add	r1, r1, #(RELOCATION_CHUNK - 1)
	bic	r1, r1, #(RELOCATION_CHUNK - 1)	// length
	add	r6, r5, r1			// source pointer, from the top
	add	r9, r0, r1			// destination pointer, from the top
2:	ldmdb	r6!, {r0-r3, r10-r12, lr}
	stmdb	r9!, {r0-r3, r10-r12, lr}
	cmp	r6, r5
	bhi	2b
	sub	r6, r9, r5			// load step
	mov	r0, r9
	add	r1, sp, r6			// the copy's BSS and stack too
	bl	flush_caches_range
	adr	r0, resume_after_relocation
	add	pc, r0, r6

// Privileged code must not run in user mode: without a monitor that
// switched to SVC there is nothing sensible left to do.
stuck_in_user_mode:
	b	stuck_in_user_mode

// Read only by the code above. Words 0-4 are link-time addresses, read
// together; the others are distances from a point of this table.
	.balign 4
position_table:
	.word	position_table
	.word	__bss_start
	.word	__bss_end
	.word	__got_start
	.word	__got_end
position_table_stack_top:
	.word	boot_stack_top - position_table_stack_top
	.word	__data_end - position_table_stack_top
position_table_headroom:
	.word	__bss_end - early_cache_pc + EARLY_CACHE_HEADROOM
position_table_size_word:
	.word	decompressed_size_word - position_table_size_word

	.global boot_common_tail
boot_common_tail:
	adr	r0, position_table
	ldmia	r0, {r1, r2, r3, r9, r10}
	subs	r0, r0, r1			// load offset
	beq	2f
	add	r2, r2, r0
	add	r3, r3, r0
	add	r9, r9, r0
	add	r10, r10, r0
1:	cmp	r9, r10
	ldrlo	r1, [r9]
	addlo	r1, r1, r0
	strlo	r1, [r9], #4
	blo	1b
2:	mov	r0, #0
	mov	r1, #0
	mov	r5, #0
	mov	r6, #0
3:	stmia	r2!, {r0, r1, r5, r6}		// 16 bytes a step: may pass BSS end by 8
	cmp	r2, r3
	blo	3b

	tst	r4, #1
	bicne	r4, r4, #1
	blne	enable_caches

	mov	r0, r4
	mov	r1, sp
	add	r2, sp, #SCRATCH_HEAP_SIZE
	mov	r3, r7
	bl	unpack_payload

	b	enter_kernel_after_unpacking

// The pieces below run after the MMU goes off on the UEFI road; they follow
// the cache operations so that one clean covers them all.
	.section .text.handoff, "ax"
// From the final clean on, everything runs in the one range that the UEFI
// hand-over cleans before the MMU goes off.
enter_kernel_after_unpacking:
	read_decompressed_size r1, r0, r2, common_tail_size_word
	add	r1, r1, r4
	mov	r0, r4
	bl	flush_caches_range
	bl	disable_caches
	// Started in HYP: the kernel gets HYP back. The first call moves HVBAR
	// to kernel_entry_hyp_vectors; the second is taken through it, from SVC
	// at the HYP trap slot, or from HYP (its MMU still on) at the
	// hypervisor-call slot, which switches that MMU off first.
	test_boot_mode_hyp r0
	bne	jump_to_kernel
	adr_far	r0, kernel_entry_hyp_vectors
	bl	hyp_call_set_vector_base
	hyp_instructions_begin
	hvc	#0
	hyp_instructions_end
1:	b	1b
// position_table lies before boot_common_tail, where a kernel that ends
// exactly there has just been unpacked: after unpacking, the size is found
// through this copy of its distance word instead.
common_tail_size_word:
	.word	decompressed_size_word - common_tail_size_word

// The HYP vectors of the hand-off, on the 32-byte boundary HVBAR needs.
	.balign	32
	.global kernel_entry_hyp_vectors
kernel_entry_hyp_vectors:
	b	.				// not used
	b	.				// undefined instruction
	b	hyp_mmu_off_then_jump		// hypervisor call from HYP
	b	.				// prefetch abort
	b	.				// data abort
	b	jump_to_kernel			// HYP trap: a hypervisor call from SVC
	b	.				// IRQ
	b	.				// FIQ

	.global jump_to_kernel
jump_to_kernel:
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4

// In HYP: the firmware's HYP translation and data cache go off, then the
// kernel is entered, still in HYP.
hyp_mmu_off_then_jump:
	hyp_instructions_begin
	cp15_read r0, CP15_HSCTLR
	bic	r0, r0, #(HSCTLR_M | HSCTLR_C)
	cp15_write r0, CP15_HSCTLR
	isb
	hyp_instructions_end
	b	jump_to_kernel

// r0 = kernel destination, r1 = the kernel's device tree, r2 = its size.
// Last in the cleaned range, after the HYP stub that its HYP rows use.
	.section .text.handoff_entry, "ax"
	.global uefi_handoff_entry
uefi_handoff_entry:
	mov	r4, r0
	mov	r8, r1
	mov	r5, r2				// survives the cache operations
	adr_far	r0, dispatch_cpu_cache_op
	adr	r1, uefi_handoff_end
	bl	flush_caches_range
	mrs	r0, cpsr
	msr	spsr_cxsf, r0
	test_mode_hyp r0, r1
	beq	uefi_handoff_in_hyp
	cp15_read r0, CP15_SCTLR	// MMU off: build our own map later
	tst	r0, #SCTLR_M
	orreq	r4, r4, #1
uefi_handoff_clean_tree:
	mov	r0, r8
	add	r1, r8, r5
	bl	flush_caches_range
	adr	r1, uefi_handoff_stack_top
	ldr	sp, [r1]
	add	sp, sp, r1
	bic	sp, sp, #7
	mvn	r7, #0				// machine type: UEFI
	b	boot_common_tail

// r0 = the CPSR (HYP). With the HYP MMU on, stay in HYP on the firmware's
// translation: exceptions to HYP in A32 and the hand-off vectors in place
// now. With it off, unpack in SVC like a boot-loader start in HYP, with
// the boot-mode record saying HYP.
uefi_handoff_in_hyp:
	hyp_instructions_begin
	cp15_read r1, CP15_HSCTLR
	tst	r1, #HSCTLR_M
	beq	1f
	bic	r1, r1, #HSCTLR_TE
	cp15_write r1, CP15_HSCTLR
	adr_far	r1, kernel_entry_hyp_vectors
	cp15_write r1, CP15_HVBAR
	isb
	b	uefi_handoff_clean_tree
	hyp_instructions_end
1:	mov	r6, r4				// install_hyp_handler changes r4
	bl	install_hyp_handler
	mrs	r0, cpsr
	drop_from_hyp_to_svc r0, r1
	mov	r0, #PSR_MODE_HYP
	msr	spsr_cxsf, r0
	orr	r4, r6, #1
	b	uefi_handoff_clean_tree

uefi_handoff_stack_top:
	.word	boot_stack_top - uefi_handoff_stack_top
// The end of the cleaned range; the link checks that nothing follows.
	.global uefi_handoff_end
uefi_handoff_end:
