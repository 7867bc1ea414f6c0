// The checks of the test kernel. Each reports its facts for the host and
// returns false only when the kernel itself can tell that something is
// wrong; whether a fact is what a given boot should hand over (registers,
// address, processor state) is judged by the host, which knows the setup.
#ifndef VARKO_TEST_FACTS_H
#define VARKO_TEST_FACTS_H

#include "testkernel/kernel_header.h"

// r0-r2, own address, CPSR and SCTLR as found at entry.
bool report_entry_registers(const entry_state &state);
// The checksum over the kernel's own file: did it arrive intact?
bool report_checksum(const entry_state &state);
// What r2 points at: a device tree, a tagged list, nothing or garbage.
bool report_boot_parameters(const entry_state &state);
// Words of the RAM that the test boot loader filled and that changed since.
bool report_ram_pattern(const entry_state &state);
// The first-level page table the boot image left in the 16 KiB below the
// kernel: which sections it made cacheable, and entries of no known kind.
bool report_page_directory(const entry_state &state);
// Entered in HYP: the HYP registers as the boot image left them.
bool report_hyp_state(const entry_state &state);
// After a UEFI start: the loader's /chosen values, the system table and the
// configuration tables and memory map it leads to. Nothing on other roads.
bool report_uefi_handover(const entry_state &state);

#endif
