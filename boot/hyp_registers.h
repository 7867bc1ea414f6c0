// Bits of the HYP-mode and PL1 system registers that the hypervisor stub
// and the hand-off set or test, and the stub's call protocol. Valid in C++
// and in assembly.
#ifndef VARKO_BOOT_HYP_REGISTERS_H
#define VARKO_BOOT_HYP_REGISTERS_H

#include "boot/boot_layout.h"

// HSCTLR: HYP translation, data cache, and Thumb exception entry.
#define HSCTLR_M 0x1
#define HSCTLR_C 0x4
#define HSCTLR_TE 0x40000000

// HDCR: only the count of performance counters left to PL1 (HPMN) is kept.
#define HDCR_HPMN_MASK 0x1f

// SCTLR bits the stub sets for PL1: CP15 barrier operations enabled.
#define SCTLR_CP15BEN 0x20
// SCTLR bits the stub clears for PL1: IT and SETEND usable, no forced
// execute-never of writable memory.
#define SCTLR_ITD 0x80
#define SCTLR_SED 0x100
#define SCTLR_WXN 0x80000
#define SCTLR_UWXN 0x100000

// ID_PFR1 bits 31:28: the GIC system-register interface.
#define ID_PFR1_GIC_MASK 0xf0000000
// ICC_HSRE: system-register interface for HYP, and lower levels may use it.
#define ICC_HSRE_SRE 0x1
#define ICC_HSRE_ENABLE 0x8

// Hypervisor calls that the stub serves (r0 = number, r1 = argument).
#define HYP_CALL_SET_VECTOR_BASE 0
#define HYP_CALL_RESTART_AT 1
// r0 after a call with any other number.
#define HYP_CALL_ERROR 0x0BADCA11

#ifdef __ASSEMBLER__
// The boot side is assembled for the oldest cores. HYP instructions go
// between these two and must run only once the mode field has said HYP.
.macro hyp_instructions_begin
	.arch	armv7-a
	.arch_extension virt
.endm

.macro hyp_instructions_end
	.arch	armv4
.endm

// Z set when the mode field of psr says HYP; tmp is changed (may be psr).
.macro test_mode_hyp psr, tmp
	and	\tmp, \psr, #PSR_MODE_MASK
	teq	\tmp, #PSR_MODE_HYP
.endm
#endif

#endif
