// Cache and MMU operations, chosen at run time by the processor's main ID
// register. Each operation puts its slot offset in r3 and lets the
// dispatcher branch into the first matching row of cpu_cache_op_table;
// the slot's instruction returns to the operation's caller, or branches to
// the handler of that processor family, which returns there. No stack, no
// globals, no memory written but the page directory: safe at any address,
// before relocation and with the MMU on or off.
//
// Assembled for ARMv4, as the oldest rows need. Newer cores' operations
// are coprocessor accesses any core can encode; the table makes sure each
// runs only on a core that has it. The one ARMv7 instruction, ISB, sits in
// a handler only row 17 reaches.
//
// The sections keep the order the UEFI hand-over relies on: enable
// handlers first, then the dispatcher and table, disable and flush, so that
// everything that runs once the MMU is off lies in one range.

#include "arch/processor_registers.h"
#include "boot/boot_layout.h"
#include "boot/page_directory.h"

	.syntax unified
	.arm

	.equ	SLOT_ENABLE, 8
	.equ	SLOT_DISABLE, 12
	.equ	SLOT_FLUSH, 16
	.equ	ROW_SIZE, 20

	.equ	MMU_ON_BITS, SCTLR_M | SCTLR_C | SCTLR_W

.macro clear_control_bits reg, bits
	cp15_read \reg, CP15_SCTLR
	bic	\reg, \reg, #(\bits)
	cp15_write \reg, CP15_SCTLR
.endm

// The flush handlers of cores whose data cache can only be on or off as a
// whole: with the caches still off there is nothing to write back.
.macro return_if_caches_off
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
.endm

// ARMv7: the CP15 barrier operations work only with CP15BEN set, which
// firmware may have cleared. Cores before ARMv7 read the bit as one
// (32-bit data addresses), so they never reach the ISB.
.macro enable_cp15_barriers reg
	cp15_read \reg, CP15_SCTLR
	tst	\reg, #SCTLR_CP15BEN
	bne	.Lcp15_barriers_on\@
	orr	\reg, \reg, #SCTLR_CP15BEN
	cp15_write \reg, CP15_SCTLR
	.arch	armv7-a
	isb	sy
	.arch	armv4
.Lcp15_barriers_on\@:
.endm

// ---------------------------------------------------------------------------
// Enable: r4 = kernel destination, flag clear. Keeps r4, r5, r7, r8, sp.
	.section .text.cache_enable, "ax"
	.global enable_caches
enable_caches:
	mov	r3, #SLOT_ENABLE
	b	dispatch_cpu_cache_op

// Row 16: the ARMv6 unaligned access model first, then as the v4 cores.
mmu_v6_enable_caches:
	cp15_read r0, CP15_SCTLR
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	cp15_write r0, CP15_SCTLR
	// continues in mmu_v4_enable_caches

// Rows 2, 5, 7-11, 13-16.
mmu_v4_enable_caches:
	mov	r12, lr
	mov	r6, #SECTION_CACHED_V4
	bl	build_section_map
	mov	r1, #(SCTLR_I | SCTLR_RR)
	orr	r1, r1, #(SCTLR_P | SCTLR_D)
	b	mmu_v4_switch_on

// Row 12: the FA526 wants its caches invalidated before the MMU goes on.
fa526_enable_caches:
	mov	r12, lr
	mov	r6, #SECTION_CACHED_V4
	bl	build_section_map
	mov	r0, #0
	cp15_write r0, CP15_INVALIDATE_CACHES
	mov	r1, #SCTLR_I

// r1 = control bits to set besides the MMU's, r3 = page directory,
// r12 = where to return.
mmu_v4_switch_on:
	mov	r0, #0
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER
	cp15_write r0, CP15_TLBIALL
	cp15_read r0, CP15_SCTLR
	orr	r0, r0, r1
	bl	mmu_enable_common
	mov	r0, #0
	cp15_write r0, CP15_TLBIALL
	mov	pc, r12

// Row 4: one protection region over all memory, cacheable and bufferable.
mpu_v4_enable_caches:
	mov	r0, #PU_REGION_ALL_MEMORY
	cp15_write r0, CP15_PU_REGION7
	cp15_write r0, CP15_PU_INSTRUCTION_REGION7
	mov	r0, #PU_REGION7_BIT
	cp15_write r0, CP15_PU_DATA_CACHEABLE
	cp15_write r0, CP15_PU_INSTRUCTION_CACHEABLE
	cp15_write r0, CP15_PU_WRITE_BUFFER
	mov	r0, #PU_REGION7_FULL_ACCESS
	cp15_write r0, CP15_PU_INSTRUCTION_ACCESS
	cp15_write r0, CP15_PU_DATA_ACCESS
	mov	r0, #0
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER
	cp15_write r0, CP15_ICIALLU
	cp15_write r0, CP15_INVALIDATE_DCACHE
	cp15_read r0, CP15_SCTLR
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
	orr	r0, r0, #SCTLR_I
	cp15_write r0, CP15_SCTLR
	mov	r0, #0
	cp15_write r0, CP15_ICIALLU
	cp15_write r0, CP15_INVALIDATE_DCACHE
	mov	pc, lr

// Row 3: as row 4 with one unified cache and one set of region registers.
mpu_v3_enable_caches:
	mov	r0, #PU_REGION_ALL_MEMORY
	cp15_write r0, CP15_PU_REGION7
	mov	r0, #PU_REGION7_BIT
	cp15_write r0, CP15_PU_DATA_CACHEABLE	// unified: data stands for both
	cp15_write r0, CP15_PU_WRITE_BUFFER
	mov	r0, #PU_REGION7_FULL_ACCESS
	cp15_write r0, CP15_PU_DATA_ACCESS
	mov	r0, #0
	cp15_write r0, CP15_INVALIDATE_CACHE_V3
	cp15_read r0, CP15_SCTLR
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	cp15_write r0, CP15_SCTLR
	mov	r0, #0
	cp15_write r0, CP15_INVALIDATE_CACHE_V3
	mov	pc, lr

// Row 17. Without an MMU (ARMv7-R) only the caches go on.
mmu_v7_enable_caches:
	enable_cp15_barriers r0
	mov	r12, lr
	cp15_read r11, CP15_ID_MMFR0
	ands	r11, r11, #ID_MMFR0_VMSA_MASK	// r11 survives build_section_map
	movne	r6, #SECTION_CACHED_V7
	blne	build_section_map
	mov	r0, #0
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER	// DSB
	cmp	r11, #0
	cp15_write r0, CP15_TLBIALL, ne
	cp15_read r0, CP15_SCTLR
	bic	r0, r0, #SCTLR_TRE
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #SCTLR_U
	beq	1f				// still the flags of cmp r11
	orr	r0, r0, #SCTLR_M
	cp15_read r1, CP15_TTBCR	// short descriptors, TTBR0 for all
	bic	r1, r1, #TTBCR_EAE
	bic	r1, r1, #(TTBCR_PD0 | TTBCR_N_MASK)
	cp15_write r3, CP15_TTBR0	// low bits 0: uncached table walks
	mov	r2, #DACR_DOMAIN0_CLIENT_OTHERS_MANAGER	// the entries' AP bits apply
	cp15_write r2, CP15_DACR
	cp15_write r1, CP15_TTBCR
1:	mov	r1, #0
	cp15_write r1, CP15_ISB
	cp15_write r0, CP15_SCTLR
	cp15_read r0, CP15_SCTLR
	cp15_write r1, CP15_ISB
	mov	pc, r12

// r4 = kernel destination, r6 = the cacheable low byte of an entry. Writes
// the page directory below the kernel; returns its address in r3. Changes
// r0-r2, r9, r10 and the flags.
build_section_map:
	sub	r3, r4, #PAGE_DIRECTORY_SIZE
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14			// on a 16 KiB boundary
	mov	r9, r3, lsr #CACHEABLE_WINDOW_ALIGN_SHIFT
	mov	r9, r9, lsl #CACHEABLE_WINDOW_ALIGN_SHIFT	// window start
	add	r10, r9, #CACHEABLE_WINDOW_SIZE	// window end; wrapped: no window
	mov	r0, r3
	mov	r1, #0				// section base
1:	cmp	r1, r9
	cmphs	r10, r1
	orrhi	r2, r1, r6
	orrls	r2, r1, #SECTION_UNCACHED
	orr	r2, r2, #SECTION_AP_FULL
	str	r2, [r0], #4
	adds	r1, r1, #(1 << SECTION_SHIFT)
	bne	1b
	// The sections of the running code stay cacheable and executable,
	// wherever the image runs. The section after the last one would lie
	// past the table.
	adr	r1, build_section_map
	mov	r1, r1, lsr #SECTION_SHIFT
	mov	r1, r1, lsl #SECTION_SHIFT
	orr	r2, r1, r6
	orr	r2, r2, #SECTION_AP_FULL
	str	r2, [r3, r1, lsr #(SECTION_SHIFT - 2)]
	adds	r1, r1, #(1 << SECTION_SHIFT)
	orrne	r2, r1, r6
	orrne	r2, r2, #SECTION_AP_FULL
	strne	r2, [r3, r1, lsr #(SECTION_SHIFT - 2)]
	mov	pc, lr

// r0 = control value being built, r3 = page directory. Turns on the MMU,
// data cache and write buffer with every domain manager (no permission
// checks). The write that switches translation on and the two instructions
// after it share one 32-byte group, and the return waits for the read-back.
mmu_enable_common:
	orr	r0, r0, #MMU_ON_BITS
	cp15_write r3, CP15_TTBR0
	mov	r1, #DACR_ALL_MANAGER
	cp15_write r1, CP15_DACR
	.balign	32
	cp15_write r0, CP15_SCTLR
	cp15_read r0, CP15_SCTLR
	sub	pc, lr, r0, lsr #32

// ---------------------------------------------------------------------------
// r3 = slot offset. The handler gets r9 = MIDR and r12 = its row.
	.section .text.cache_dispatch, "ax"
	.global dispatch_cpu_cache_op
dispatch_cpu_cache_op:
	adr	r12, cpu_cache_op_table
	cp15_read r9, CP15_MIDR
1:	ldr	r1, [r12]
	ldr	r2, [r12, #4]
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3
	add	r12, r12, #ROW_SIZE
	b	1b

.macro cache_op_slot handler
	.ifc	\handler, ret
	mov	pc, lr
	.else
	b	\handler
	.endif
.endm
.macro cache_op_row value, mask, enable, disable, flush
	.word	\value, \mask
	cache_op_slot \enable
	cache_op_slot \disable
	cache_op_slot \flush
.endm

// MIDR value, MIDR mask, then the enable, disable and flush slots. A row
// matches when (MIDR ^ value) & mask is 0; the first match wins, so the
// order matters: row 5 before 15, 7-12 before 13-15, 6 before all the
// architecture rows. The last row matches everything and does nothing.
	.global cpu_cache_op_table
cpu_cache_op_table:
	// 0: ARM, bits [15:12] 0: no cache control
	cache_op_row 0x41000000, 0xFF00F000, ret, ret, ret
	// 1: ARM, [23:19] 0, [15:12] 7, [11:9] 0: ARM7 without a cache control
	cache_op_row 0x41007000, 0xFFF8FE00, ret, ret, ret
	// 2: ARM 0x418072xx: the ARM720T; its cache needs no cleaning
	cache_op_row 0x41807200, 0xFFFFFF00, mmu_v4_enable_caches, mmu_v4_disable_caches, ret
	// 3: ARM, [15:8] 0x74: ARM740T, protection unit, v3 cache
	cache_op_row 0x41007400, 0xFF00FF00, mpu_v3_enable_caches, mpu_v3_disable_caches, v3_flush_caches
	// 4: ARM, [15:8] 0x94: ARM940T and ARM946E-S, protection unit
	cache_op_row 0x41009400, 0xFF00FF00, mpu_v4_enable_caches, mpu_v4_disable_caches, mpu_v4_flush_caches
	// 5: ARM926EJ-S (architecture 6, part 0x926)
	cache_op_row 0x41069260, 0xFF0FFFF0, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v5tej_flush_caches
	// 6: any implementer, [15:12] 7: other ARM7-class cores
	cache_op_row 0x00007000, 0x0000F000, ret, ret, ret
	// 7: StrongARM SA-110 and SA-1100 (0x4401A100 to 0x4401A11F)
	cache_op_row 0x4401A100, 0xFFFFFFE0, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v4_flush_caches
	// 8: StrongARM SA-1110 (0x6901B11x)
	cache_op_row 0x6901B110, 0xFFFFFFF0, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v4_flush_caches
	// 9: Marvell 0x560569xx
	cache_op_row 0x56056900, 0xFFFFFF00, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v4_flush_caches
	// 10: Marvell 0x56158xxx
	cache_op_row 0x56158000, 0xFFFFF000, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v5tej_flush_caches
	// 11: Marvell, architecture 5
	cache_op_row 0x56050000, 0xFF0F0000, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v5tej_flush_caches
	// 12: Faraday FA526
	cache_op_row 0x66015261, 0xFF01FFF1, fa526_enable_caches, mmu_v4_disable_caches, fa526_flush_caches
	// 13: architecture 2 (ARMv4T)
	cache_op_row 0x00020000, 0x000F0000, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v4_flush_caches
	// 14: architecture 5 (ARMv5TE)
	cache_op_row 0x00050000, 0x000F0000, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v4_flush_caches
	// 15: architecture 6 (ARMv5TEJ)
	cache_op_row 0x00060000, 0x000F0000, mmu_v4_enable_caches, mmu_v4_disable_caches, mmu_v5tej_flush_caches
	// 16: architecture 7, [15:12] 0xB: ARMv6 cores of the old ID scheme
	cache_op_row 0x0007B000, 0x000FF000, mmu_v6_enable_caches, mmu_v4_disable_caches, mmu_v6_flush_caches
	// 17: CPUID scheme: ARMv7 and later
	cache_op_row 0x000F0000, 0x000F0000, mmu_v7_enable_caches, mmu_v7_disable_caches, mmu_v7_flush_caches
	// 18: everything else: leave the caches as they are
	cache_op_row 0x00000000, 0x00000000, ret, ret, ret
cpu_cache_op_table_end:
	.if	(cpu_cache_op_table_end - cpu_cache_op_table) != 19 * ROW_SIZE
	.error	"cpu_cache_op_table must have 19 rows of 20 bytes"
	.endif

// ---------------------------------------------------------------------------
// Disable: keeps r4-r8, r10, r11, sp. Leaves the data cache uncleaned: the
// caller flushes first.
	.section .text.cache_disable, "ax"
	.global disable_caches
disable_caches:
	mov	r3, #SLOT_DISABLE
	b	dispatch_cpu_cache_op

// Rows 2, 5, 7-16.
mmu_v4_disable_caches:
	clear_control_bits r0, MMU_ON_BITS
	mov	r0, #0
	cp15_write r0, CP15_INVALIDATE_CACHES
	cp15_write r0, CP15_TLBIALL
	mov	pc, lr

// Row 4.
mpu_v4_disable_caches:
	clear_control_bits r0, MMU_ON_BITS
	mov	r0, #0
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER
	cp15_write r0, CP15_INVALIDATE_DCACHE
	cp15_write r0, CP15_ICIALLU
	mov	pc, lr

// Row 3.
mpu_v3_disable_caches:
	clear_control_bits r0, MMU_ON_BITS
	mov	r0, #0
	cp15_write r0, CP15_INVALIDATE_CACHE_V3
	mov	pc, lr

// Row 17. The instruction cache stays on; CP15BEN is already set by the
// flush that always comes first. A core without an MMU (ARMv7-R) has no
// TLB maintenance operations, as in the enable handler.
mmu_v7_disable_caches:
	clear_control_bits r0, (SCTLR_M | SCTLR_C)
	mov	r0, #0
	cp15_read r1, CP15_ID_MMFR0
	tst	r1, #ID_MMFR0_VMSA_MASK
	cp15_write r0, CP15_TLBIALL, ne
	cp15_write r0, CP15_BPIALL
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER	// DSB
	cp15_write r0, CP15_ISB
	mov	pc, lr

// ---------------------------------------------------------------------------
// Flush: r0 = start, r1 = end (exclusive), r4 bit 0 = caches still off.
// Keeps r4-r8, sp; r2 does not survive. The handlers get the end in r11.
// All but the ARMv7 one work on whole caches and ignore the range.
	.section .text.cache_flush, "ax"
	.global flush_caches_range
flush_caches_range:
	mov	r11, r1
	mov	r3, #SLOT_FLUSH
	b	dispatch_cpu_cache_op

// Row 4: clean and invalidate by index, 8 segments of 64 entries.
mpu_v4_flush_caches:
	return_if_caches_off
	mov	r1, #(7 << 5)			// segment, top down
1:	orr	r2, r1, #(63 << 26)		// entry, top down
2:	cp15_write r2, CP15_CLEAN_INVALIDATE_DCACHE_INDEX
	subs	r2, r2, #(1 << 26)
	bhs	2b
	subs	r1, r1, #(1 << 5)
	bhs	1b
	b	invalidate_icache_and_drain

// Row 12.
fa526_flush_caches:
	return_if_caches_off
	mov	r0, #0
	cp15_write r0, CP15_CLEAN_INVALIDATE_DCACHE
	b	invalidate_icache_and_drain

// Rows 5, 10, 11, 15.
mmu_v5tej_flush_caches:
	return_if_caches_off
1:	cp15_read APSR_nzcv, CP15_TEST_CLEAN_INVALIDATE_DCACHE
	bne	1b
invalidate_icache_and_drain:
	mov	r0, #0
	cp15_write r0, CP15_ICIALLU
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER
	mov	pc, lr

// Rows 7, 8, 9, 13, 14: no clean operation, so evict every dirty line by
// reading twice the data cache's size of the image's own code. r9 = MIDR.
mmu_v4_flush_caches:
	return_if_caches_off
	mov	r1, #0x10000			// defaults without a cache type register
	mov	r2, #32
	cp15_read r3, CP15_CTR
	teq	r3, r9				// such a core reads the MIDR again
	beq	1f
	and	r10, r3, #(7 << CTR_DSIZE_SHIFT)
	mov	r10, r10, lsr #CTR_DSIZE_SHIFT
	mov	r1, #0x400
	mov	r1, r1, lsl r10
	tst	r3, #CTR_DSIZE_M
	addne	r1, r1, r1, lsr #1
	and	r10, r3, #(3 << CTR_DLEN_SHIFT)
	mov	r10, r10, lsr #CTR_DLEN_SHIFT
	mov	r2, #8
	mov	r2, r2, lsl r10
1:	adr	r10, mmu_v4_flush_caches
	bic	r10, r10, #63
	add	r1, r1, r10
2:	ldr	r3, [r10], r2
	cmp	r10, r1
	blo	2b
	mov	r0, #0
	cp15_write r0, CP15_ICIALLU
	cp15_write r0, CP15_INVALIDATE_DCACHE
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER
	mov	pc, lr

// Row 3.
v3_flush_caches:
	return_if_caches_off
	mov	r0, #0
	cp15_write r0, CP15_INVALIDATE_CACHE_V3
	mov	pc, lr

// Row 16: the instruction side and the barrier even with the caches off.
mmu_v6_flush_caches:
	mov	r0, #0
	tst	r4, #CACHES_OFF_FLAG
	cp15_write r0, CP15_CLEAN_INVALIDATE_DCACHE, eq
	cp15_write r0, CP15_ICIALLU
	cp15_write r0, CP15_CLEAN_INVALIDATE_UNIFIED, eq
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER	// DSB
	mov	pc, lr

// Row 17: the whole data cache where one operation does it, otherwise
// line by line over [r0, r11) only; the instruction side always.
mmu_v7_flush_caches:
	enable_cp15_barriers r1
	tst	r4, #CACHES_OFF_FLAG
	bne	3f
	cp15_read r1, CP15_ID_MMFR1
	tst	r1, #ID_MMFR1_WHOLE_CACHE_OPS_MASK
	movne	r1, #0
	cp15_write r1, CP15_CLEAN_INVALIDATE_DCACHE, ne
	bne	3f
	cmp	r0, r11
	beq	3f				// an empty range holds no line
	cp15_read r1, CP15_CTR
	mov	r1, r1, lsr #CTR_DMINLINE_SHIFT
	and	r1, r1, #(CTR_DMINLINE_MASK >> CTR_DMINLINE_SHIFT)
	mov	r10, #4
	mov	r10, r10, lsl r1		// line size in bytes
	sub	r2, r10, #1
	bic	r0, r0, r2			// first line
	sub	r11, r11, #1
	bic	r11, r11, r2			// last line
	// Unsigned, and stopping at the last line without stepping past it:
	// ranges across 0x80000000 or up to the top of memory work alike.
2:	cp15_write r0, CP15_DCCIMVAC
	cmp	r0, r11
	addlo	r0, r0, r10
	blo	2b
3:	mov	r0, #0
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER	// DSB
	cp15_write r0, CP15_ICIALLU
	cp15_write r0, CP15_DRAIN_WRITE_BUFFER
	cp15_write r0, CP15_ISB
	mov	pc, lr
