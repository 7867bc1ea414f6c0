// The processor registers that the loader reads: the mode, the system
// control registers and the memory-model feature register. Their bits are
// named in boot/boot_layout.h, shared with the boot entry.
#ifndef VARKO_UEFI_PROCESSOR_REGISTERS_H
#define VARKO_UEFI_PROCESSOR_REGISTERS_H

#include <stdint.h>

// ID_MMFR0 bits 3:0: the VMSA support level; 5 and above include the
// large physical address extension.
inline constexpr uint32_t id_mmfr0_vmsa_mask = 0xf;
inline constexpr int32_t vmsa_with_lpae = 5;

uint32_t read_cpsr();
uint32_t read_sctlr();
// Readable only in HYP mode.
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();

#endif
