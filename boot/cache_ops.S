// Cache and MMU operations, chosen at run time by the processor's main ID
// register. Each operation puts its slot offset in r3 and lets the
// dispatcher branch into the first matching row of cpu_cache_op_table;
// the slot's instruction returns to the operation's caller. No stack, no
// globals: safe at any address, before relocation and with the MMU off.
//
// The sections keep the order the UEFI hand-over relies on: enable
// handlers first, then the dispatcher and table, disable and flush, so that
// everything that runs once the MMU is off lies in one range.

	.syntax unified
	.arm

	.equ	SLOT_ENABLE, 8
	.equ	SLOT_DISABLE, 12
	.equ	SLOT_FLUSH, 16
	.equ	ROW_SIZE, 20

// Keeps r4, r5, r7, r8, sp. r4 = kernel destination, flag clear.
	.section .text.cache_enable, "ax"
	.global enable_caches
enable_caches:
	mov	r3, #SLOT_ENABLE
	b	dispatch_cpu_cache_op

// r3 = slot offset. Leaves r9 = MIDR and r12 = the matching row.
	.section .text.cache_dispatch, "ax"
	.global dispatch_cpu_cache_op
dispatch_cpu_cache_op:
	adr	r12, cpu_cache_op_table
	mrc	p15, 0, r9, c0, c0, 0
1:	ldr	r1, [r12]
	ldr	r2, [r12, #4]
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3
	add	r12, r12, #ROW_SIZE
	b	1b

// Rows: MIDR value, MIDR mask, then the enable, disable and flush slots.
// A row matches when (MIDR ^ value) & mask is 0; the first match wins.
	.global cpu_cache_op_table
cpu_cache_op_table:
	.word	0x00000000, 0x00000000		// anything else: nothing to do
	mov	pc, lr
	mov	pc, lr
	mov	pc, lr

// Keeps r4-r8, r10, r11, sp.
	.section .text.cache_disable, "ax"
	.global disable_caches
disable_caches:
	mov	r3, #SLOT_DISABLE
	b	dispatch_cpu_cache_op

// r0 = start, r1 = end (exclusive), r4 bit 0 = caches still off.
// Keeps r4-r8, sp; r2 does not survive.
	.section .text.cache_flush, "ax"
	.global flush_caches_range
flush_caches_range:
	mov	r11, r1
	mov	r3, #SLOT_FLUSH
	b	dispatch_cpu_cache_op
