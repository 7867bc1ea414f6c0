// The test boot loader's pieces, called in order by loader_main.
#ifndef VARKO_TEST_LOADER_H
#define VARKO_TEST_LOADER_H

#include <stdint.h>

#include "testkernel/ram_pattern.h"
#include "testloader/loader_config.h"

// Stops the test with a reason for the host.
[[noreturn]] void loader_fail(const char *reason);

// The bytes that the boot parameters at `address` occupy: a device tree's
// total size, a tagged list up to its end tag, nothing for anything else.
filled_range boot_parameters_extent(uint32_t address);

// Fills the configured RAM minus `keep` with the pattern and leaves the
// block that lists what was filled below the kernel's address. Returns the
// number of bytes filled.
uint32_t fill_free_ram(const loader_config &config, const filled_range *keep,
                       unsigned keep_count);

// Exception vectors through VBAR, where the core has it (ARMv7, ARM1176).
bool install_vectors();

// Identity map of 1 MiB sections: RAM as cacheable normal memory, the rest
// as device memory. Then MMU and caches on (ARMv7 only).
void map_flat_and_enable_mmu(const loader_config &config);

// In HYP: its traps, controls and virtual IDs away from the values a start
// in HYP must leave (ICC_HSRE and ICH_HCR too, with a GIC system-register
// interface), HPMN kept and reported.
bool in_hyp();
void dirty_hyp_state();
// In HYP: identity map of 1 GiB blocks, RAM as cacheable normal memory,
// then the HYP MMU and caches on.
void map_flat_and_enable_hyp_mmu(const loader_config &config);

// Assembly; they never return. `registers` holds the values of r0-r2.
extern "C" [[noreturn]] void enter_image(uint32_t entry, uint32_t cpsr, const uint32_t *registers);
extern "C" [[noreturn]] void call_handoff(uint32_t entry, uint32_t cpsr, const uint32_t *registers);

#endif
