// The assembly side of the hypervisor-call test: entry, the drop to SVC
// after install_hyp_handler, and probes that make hypervisor calls and
// record what the stub did. Runs where QEMU loads a raw -kernel image,
// entered in HYP; everything is reached pc-relative.

#include "boot/asm_addressing.h"
#include "boot/hyp_stub.h"
#include "tests/system/hyp_calls/hyp_call_test.h"

	.syntax unified
	.arm

	.section .text.entry, "ax"
	.global hc_entry
hc_entry:
	adr_far	sp, hc_stack_top
	mrs	r0, cpsr
	bl	hyp_call_test_main
	b	.

	.text
// In HYP: install the stub, then continue in SVC (IRQ, FIQ, aborts masked)
// on the same stack.
	.global install_and_drop_to_svc
install_and_drop_to_svc:
	push	{r4, r7, lr}
	bl	install_hyp_handler
	mov	r1, sp
	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_MODE_SVC | PSR_I | PSR_F)
	orr	r0, r0, #PSR_A
	msr	spsr_cxsf, r0
	adr	r0, 1f
	hyp_instructions_begin
	msr	elr_hyp, r0
	eret
	hyp_instructions_end
1:	mov	sp, r1
	pop	{r4, r7, pc}

// r0 = call number, r1 = argument, r2 = 13 words for r0-r12 after the
// call. r2-r12 carry hc_register_pattern + their number into the call.
	.global hvc_with_pattern
hvc_with_pattern:
	push	{r4-r11, lr}
	adr_far	r3, hc_out
	str	r2, [r3]
	.irp n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
	ldr	r\n, =(HC_REGISTER_PATTERN + \n)
	.endr
	hyp_instructions_begin
	hvc	#0
	hyp_instructions_end
	push	{r12}
	adr_far	r12, hc_out
	ldr	r12, [r12]
	stmia	r12, {r0-r11}
	pop	{r0}
	str	r0, [r12, #48]
	pop	{r4-r11, pc}

// r0 = 3 words: CPSR, HVBAR and the pc as the first instruction read it,
// in HYP after hyp_call_restart_at; r1 = 0 to continue in A32, else in
// Thumb (MRS does not show the state: the pc does, 8 or 4 bytes ahead).
// Returns in SVC.
	.global hyp_restart_probe
hyp_restart_probe:
	push	{r4-r11, lr}
	mov	r4, r0
	mrs	r6, cpsr
	adr	r5, 9f
	teq	r1, #0
	adreq	r0, restarted_a32
	adrne	r0, restarted_thumb
	orrne	r0, r0, #1
	bl	hyp_call_restart_at

	hyp_instructions_begin
	.global restarted_a32
restarted_a32:
	mov	r3, pc
	mrs	r1, cpsr
	cp15_read r2, CP15_HVBAR
	stmia	r4, {r1-r3}
	msr	spsr_cxsf, r6
	msr	elr_hyp, r5
	eret

	.thumb
	.balign	4
	.global restarted_thumb
restarted_thumb:
	mov	r3, pc
	mrs	r1, cpsr
	cp15_read r2, CP15_HVBAR
	stmia	r4!, {r1-r3}
	msr	spsr_cxsf, r6
	msr	elr_hyp, r5
	eret
	.arm
	hyp_instructions_end
9:	pop	{r4-r11, pc}

// r0 = 3 words: the result of hyp_call_set_vector_base(hc_test_vectors),
// r0 after the next hypervisor call, and HVBAR as its handler found it.
// The handler puts the stub's table back.
	.global hyp_new_table_probe
hyp_new_table_probe:
	push	{r4-r11, lr}
	mov	r4, r0
	adr_far	r0, hc_test_vectors
	bl	hyp_call_set_vector_base
	str	r0, [r4]
	mov	r0, #HYP_CALL_RESTART_AT	// through the new table, not the stub
	hyp_instructions_begin
	hvc	#0
	hyp_instructions_end
	str	r0, [r4, #4]
	pop	{r4-r11, pc}

	.balign	32
	.global hc_test_vectors
hc_test_vectors:
	.rept	5
	b	.
	.endr
	b	test_vectors_trap
	b	.
	b	.
test_vectors_trap:
	hyp_instructions_begin
	cp15_read r0, CP15_HVBAR
	str	r0, [r4, #8]
	adr_far	r0, hyp_handler_vectors
	cp15_write r0, CP15_HVBAR
	ldr	r0, =HC_TRAP_MARKER
	eret
	hyp_instructions_end
	.ltorg

	.bss
	.balign	4
hc_out:
	.space	4
	.balign	8
	.space	0x1000
hc_stack_top:
