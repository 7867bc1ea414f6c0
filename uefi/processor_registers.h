// The processor registers that the loader reads: the mode, the system
// control registers and the memory-model feature register. Functions of
// their own, so that the unit tests can give the values instead.
#ifndef VARKO_UEFI_PROCESSOR_REGISTERS_H
#define VARKO_UEFI_PROCESSOR_REGISTERS_H

#include <stdint.h>

uint32_t read_cpsr();
uint32_t read_sctlr();
// Readable only in HYP mode.
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();

#endif
