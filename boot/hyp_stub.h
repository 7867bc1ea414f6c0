// The hypervisor stub's call protocol, and the assembly macros of code that
// runs in HYP. Valid in C++ and in assembly.
#ifndef VARKO_BOOT_HYP_STUB_H
#define VARKO_BOOT_HYP_STUB_H

#include "arch/processor_registers.h"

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
#endif

#endif
