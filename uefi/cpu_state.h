// The processor state at entry and at exit, published for the kernel.
#ifndef VARKO_UEFI_CPU_STATE_H
#define VARKO_UEFI_CPU_STATE_H

#include "uefi/efi/types.h"

// The kernel finds the record under this GUID.
struct cpu_state_record {
  uint32_t entry_cpsr;     // when the boot sequence starts
  uint32_t entry_control;  // SCTLR then, or HSCTLR when entry_cpsr is HYP
  uint32_t exit_cpsr;      // just before the hand-over
  uint32_t exit_control;   // SCTLR or HSCTLR at that moment
};
static_assert(sizeof(cpu_state_record) == 16);
static_assert(offsetof(cpu_state_record, exit_cpsr) == 8);

constexpr efi_guid cpu_state_table_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

// Records the state at entry in a new published record and checks that
// the processor has the large physical address extension, which the
// kernel needs; a failure ends the boot, with the record withdrawn.
efi_status check_cpu_and_record_entry_state();

// Completes the record just before the hand-over; makes no firmware call.
void record_exit_cpu_state();

#endif
