// Every processor register the image and its test programs touch: the
// program status register's fields, and each CP15 register or operation by
// its coordinates (opc1, CRn, CRm, opc2) with the bits that are read or set.
// Valid in C++ and in assembly: the numbers are plain defines both sides
// read; assembly gets the access macros, C++ typed accessors and fields.
#ifndef VARKO_ARCH_PROCESSOR_REGISTERS_H
#define VARKO_ARCH_PROCESSOR_REGISTERS_H

// CPSR and SPSR.
#define PSR_MODE_MASK 0x1f
#define PSR_MODE_USR 0x10
#define PSR_MODE_SVC 0x13
#define PSR_MODE_HYP 0x1a
#define PSR_F 0x40   // FIQ masked
#define PSR_I 0x80   // IRQ masked
#define PSR_A 0x100  // asynchronous aborts masked

// Identification.
#define CP15_MIDR 0, 0, 0, 0
#define CP15_CTR 0, 0, 0, 1
#define CP15_MPIDR 0, 0, 0, 5
#define CP15_ID_PFR1 0, 0, 1, 1
#define CP15_ID_MMFR0 0, 0, 1, 4
#define CP15_ID_MMFR1 0, 0, 1, 5

// MIDR bits 19:16: 0xF on cores that describe themselves in the feature
// registers (ARMv6 and later); the older values name the architecture.
#define MIDR_ARCHITECTURE_MASK 0xf0000
#define MIDR_ARCHITECTURE_CPUID 0xf

// CTR, ARMv7 format: bits 19:16 (DminLine), log2 of the words in the
// smallest data or unified cache line.
#define CTR_DMINLINE_SHIFT 16
#define CTR_DMINLINE_MASK (0xf << CTR_DMINLINE_SHIFT)
// CTR, older format: the data cache's size field, its multiplier bit, and
// log2 of its line length in 8-byte units.
#define CTR_DSIZE_SHIFT 18
#define CTR_DSIZE_M (1 << 14)
#define CTR_DLEN_SHIFT 12

// ID_PFR1 bits 7:4: the Security Extensions; bits 31:28: the GIC
// system-register interface.
#define ID_PFR1_SECURITY_MASK 0xf0
#define ID_PFR1_GIC_MASK 0xf0000000

// ID_MMFR0 bits 3:0, the VMSA support: non-zero with an MMU, 3 for the
// ARMv7 short descriptors, 5 and above with the large physical address
// extension. A signed field: 8 to 15 count as negative.
#define ID_MMFR0_VMSA_MASK 0xf
#define ID_MMFR0_VMSA_V7 3
#define ID_MMFR0_VMSA_LPAE 5

// ID_MMFR1 bits 19:16: operations on the whole L1 data cache.
#define ID_MMFR1_WHOLE_CACHE_OPS_MASK 0xf0000

// SCTLR, the system control register of PL1.
#define CP15_SCTLR 0, 1, 0, 0
#define SCTLR_M 0x1        // MMU or protection unit
#define SCTLR_A 0x2        // alignment checking
#define SCTLR_C 0x4        // data (or unified) cache
#define SCTLR_W 0x8        // write buffer
#define SCTLR_P 0x10       // 32-bit exception handlers (one from ARMv4)
// Before ARMv7: 32-bit data addresses, reads as one from ARMv4. ARMv7:
// CP15BEN, the CP15 barrier operations enabled.
#define SCTLR_D 0x20
#define SCTLR_CP15BEN SCTLR_D
#define SCTLR_ITD 0x80     // IT instructions disabled
#define SCTLR_SED 0x100    // SETEND disabled
#define SCTLR_I 0x1000     // instruction cache
#define SCTLR_RR 0x4000    // round-robin replacement
#define SCTLR_WXN 0x80000  // writable memory is execute-never
#define SCTLR_UWXN 0x100000
#define SCTLR_U 0x400000   // ARMv6 unaligned access model
#define SCTLR_TRE 0x10000000  // TEX remap

// Short-descriptor translation of PL1.
#define CP15_TTBR0 0, 2, 0, 0
#define CP15_TTBCR 0, 2, 0, 2
#define TTBCR_N_MASK 0x7  // TTBR0 covers all with N = 0
#define TTBCR_PD0 0x10    // no table walks through TTBR0
#define TTBCR_EAE 0x80000000
// DACR: two bits a domain, 01 client (the entries' access bits apply),
// 11 manager (no checks).
#define CP15_DACR 0, 3, 0, 0
#define DACR_ALL_MANAGER 0xffffffff
#define DACR_DOMAIN0_CLIENT_OTHERS_MANAGER 0xfffffffd
#define DACR_DOMAIN0_CLIENT_ONLY 0x1

// Faults and vectors.
#define CP15_DFSR 0, 5, 0, 0
#define CP15_DFAR 0, 6, 0, 0
#define CP15_VBAR 0, 12, 0, 0

// Protection-unit cores (ARM740T, ARM940T, ARM946E-S): the cacheable,
// write-buffer and access-permission bits hold a bit (two for permissions)
// a region; region 7's base and size register, data or unified first.
#define CP15_PU_DATA_CACHEABLE 0, 2, 0, 0
#define CP15_PU_INSTRUCTION_CACHEABLE 0, 2, 0, 1
#define CP15_PU_WRITE_BUFFER 0, 3, 0, 0
#define CP15_PU_DATA_ACCESS 0, 5, 0, 0
#define CP15_PU_INSTRUCTION_ACCESS 0, 5, 0, 1
#define CP15_PU_REGION7 0, 6, 7, 0
#define CP15_PU_INSTRUCTION_REGION7 0, 6, 7, 1
// Base 0, size 4 GiB, enabled.
#define PU_REGION_ALL_MEMORY 0x3f
#define PU_REGION7_BIT 0x80
#define PU_REGION7_FULL_ACCESS 0xc000

// Cache, barrier and TLB operations (written, the value is the operand).
#define CP15_INVALIDATE_CACHE_V3 0, 7, 0, 0
#define CP15_ICIALLU 0, 7, 5, 0  // invalidate the instruction cache
#define CP15_ISB 0, 7, 5, 4
#define CP15_BPIALL 0, 7, 5, 6   // invalidate the branch predictors
#define CP15_INVALIDATE_DCACHE 0, 7, 6, 0
#define CP15_INVALIDATE_CACHES 0, 7, 7, 0
#define CP15_DCCMVAC 0, 7, 10, 1  // clean a data line to the point of coherency
// Drains the write buffer; from ARMv6 on, the data synchronisation barrier.
#define CP15_DRAIN_WRITE_BUFFER 0, 7, 10, 4
#define CP15_CLEAN_INVALIDATE_DCACHE 0, 7, 14, 0
#define CP15_DCCIMVAC 0, 7, 14, 1  // clean and invalidate a data line
#define CP15_CLEAN_INVALIDATE_DCACHE_INDEX 0, 7, 14, 2
// Read into the flags: cleans some dirty lines; Z set once all are clean.
#define CP15_TEST_CLEAN_INVALIDATE_DCACHE 0, 7, 14, 3
#define CP15_CLEAN_INVALIDATE_UNIFIED 0, 7, 15, 0
#define CP15_TLBIALL 0, 8, 7, 0

// HYP mode's own registers, reachable only in HYP.
#define CP15_VPIDR 4, 0, 0, 0
#define CP15_VMPIDR 4, 0, 0, 5
#define CP15_HSCTLR 4, 1, 0, 0
#define HSCTLR_M 0x1
#define HSCTLR_A 0x2
#define HSCTLR_C 0x4
#define HSCTLR_I 0x1000
#define HSCTLR_TE 0x40000000  // exceptions taken in Thumb

#define CP15_HCR 4, 1, 1, 0
#define HCR_TWI (1 << 13)
#define HCR_TWE (1 << 14)
#define HCR_TID3 (1 << 18)
#define HCR_TSC (1 << 19)
#define HCR_TAC (1 << 21)
#define HCR_TVM (1 << 26)

// HDCR: HPMN, the performance counters left to PL1, and the debug and
// performance-monitor traps.
#define CP15_HDCR 4, 1, 1, 1
#define HDCR_HPMN_MASK 0x1f
#define HDCR_TPMCR (1 << 5)
#define HDCR_TPM (1 << 6)
#define HDCR_TDE (1 << 8)
#define HDCR_TDA (1 << 9)
#define HDCR_TDRA (1 << 11)

#define CP15_HCPTR 4, 1, 1, 2
#define HCPTR_TCP10 (1 << 10)
#define HCPTR_TCP11 (1 << 11)
#define HCPTR_TTA (1 << 20)
// HSTR: T(n) traps the CP15 accesses of primary register cn.
#define CP15_HSTR 4, 1, 1, 3
#define HSTR_T(n) (1 << (n))

// HTCR: walks from level 1 over 4 GiB (T0SZ 0), inner shareable and
// write-back; HMAIR0: eight attributes of a byte each.
#define CP15_HTCR 4, 2, 0, 2
#define HTCR_RES1 0x80000000
#define HTCR_SH0_INNER (3 << 12)
#define HTCR_ORGN0_WRITE_BACK (1 << 10)
#define HTCR_IRGN0_WRITE_BACK (1 << 8)
#define CP15_HMAIR0 4, 10, 2, 0
#define MAIR_NORMAL_WRITE_BACK 0xff
#define MAIR_DEVICE 0x04
// HTTBR is 64 bits wide: opc1 and CRm of MCRR.
#define CP15_HTTBR_64 4, 2
#define CP15_TLBIALLH 4, 8, 7, 0
#define CP15_HVBAR 4, 12, 0, 0
// GIC system-register interface of HYP: its enable for HYP and below, and
// its HYP control.
#define CP15_ICC_HSRE 4, 12, 9, 5
#define ICC_HSRE_SRE 0x1
#define ICC_HSRE_ENABLE 0x8
#define CP15_ICH_HCR 4, 12, 11, 0
#define ICH_HCR_EN 0x1

#ifdef __ASSEMBLER__

// cp15_read REG, CP15_NAME[, COND] and cp15_write likewise; a condition
// makes the access conditional.
.macro cp15_read reg, opc1, crn, crm, opc2, cond
	mrc\cond	p15, \opc1, \reg, c\crn, c\crm, \opc2
.endm
.macro cp15_write reg, opc1, crn, crm, opc2, cond
	mcr\cond	p15, \opc1, \reg, c\crn, c\crm, \opc2
.endm
// cp15_write64 LOW, HIGH, CP15_NAME_64
.macro cp15_write64 low, high, opc1, crm
	mcrr	p15, \opc1, \low, \high, c\crm
.endm

// Z set when the mode field of psr says HYP; tmp is changed (may be psr).
.macro test_mode_hyp psr, tmp
	and	\tmp, \psr, #PSR_MODE_MASK
	teq	\tmp, #PSR_MODE_HYP
.endm

#else

#include <stdint.h>

namespace arch {

// A CP15 register or operation: arch::read<arch::sctlr>().
struct cp15_register {
  uint32_t opc1, crn, crm, opc2;
};

template <cp15_register r>
inline uint32_t read() {
  uint32_t value;
  asm volatile("mrc p15, %c1, %0, c%c2, c%c3, %c4"
               : "=r"(value)
               : "i"(r.opc1), "i"(r.crn), "i"(r.crm), "i"(r.opc2));
  return value;
}

// Ordered against the memory accesses around it: a write may switch
// translation or the caches.
template <cp15_register r>
inline void write(uint32_t value) {
  asm volatile("mcr p15, %c1, %0, c%c2, c%c3, %c4"
               :
               : "r"(value), "i"(r.opc1), "i"(r.crn), "i"(r.crm), "i"(r.opc2)
               : "memory");
}

inline uint32_t read_cpsr() {
  uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

constexpr cp15_register midr{CP15_MIDR};
constexpr cp15_register ctr{CP15_CTR};
constexpr cp15_register mpidr{CP15_MPIDR};
constexpr cp15_register id_pfr1{CP15_ID_PFR1};
constexpr cp15_register id_mmfr0{CP15_ID_MMFR0};
constexpr cp15_register sctlr{CP15_SCTLR};
constexpr cp15_register dfsr{CP15_DFSR};
constexpr cp15_register dfar{CP15_DFAR};
constexpr cp15_register vbar{CP15_VBAR};
constexpr cp15_register dccmvac{CP15_DCCMVAC};
constexpr cp15_register vpidr{CP15_VPIDR};
constexpr cp15_register vmpidr{CP15_VMPIDR};
constexpr cp15_register hsctlr{CP15_HSCTLR};
constexpr cp15_register hcr{CP15_HCR};
constexpr cp15_register hdcr{CP15_HDCR};
constexpr cp15_register hcptr{CP15_HCPTR};
constexpr cp15_register hstr{CP15_HSTR};
constexpr cp15_register hvbar{CP15_HVBAR};
constexpr cp15_register icc_hsre{CP15_ICC_HSRE};
constexpr cp15_register ich_hcr{CP15_ICH_HCR};

// A field of several bits, by its mask in place: field.of(value) is the
// field's number.
struct field {
  uint32_t mask;
  constexpr uint32_t of(uint32_t value) const { return (value & mask) >> __builtin_ctz(mask); }
};

constexpr field psr_mode{PSR_MODE_MASK};
constexpr field midr_architecture{MIDR_ARCHITECTURE_MASK};
constexpr field ctr_dminline{CTR_DMINLINE_MASK};
constexpr field id_pfr1_security{ID_PFR1_SECURITY_MASK};
constexpr field id_mmfr0_vmsa{ID_MMFR0_VMSA_MASK};

constexpr bool in_hyp_mode(uint32_t psr) {
  return psr_mode.of(psr) == PSR_MODE_HYP;
}

}  // namespace arch

#endif

#endif
