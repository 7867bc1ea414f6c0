"""The numbers that the image's format, its boot protocol, UEFI and the
processor fix: the tests' oracle. They are written here by hand, once, and
never read from the build's own headers, so that a wrong number in the
build shows as a failing test. What follows from the build (symbol
addresses, section sizes, the extra RAM the image needs) comes from the
ELF instead."""

MIB = 1 << 20

# The boot protocol: the kernel lies this far above the start of RAM, and
# the 16 KiB first-level page table directly below it.
KERNEL_TEXT_OFFSET = 0x8000
PAGE_DIRECTORY_SIZE = 0x4000
# The image's own RAM beyond its file: BSS, then the boot stack and the
# 64 KiB scratch heap.
BOOT_STACK_SIZE = 0x1000
SCRATCH_HEAP_SIZE = 0x10000
# Without a device tree to tell, RAM is guessed to start at the running
# address rounded down to 128 MiB.
MEMORY_START_GUESS_ALIGNMENT = 128 * MIB
MEMORY_START_GUESS_MASK = ~(MEMORY_START_GUESS_ALIGNMENT - 1) & 0xFFFFFFFF
# Early caches stay off when the kernel lies less than this far above the
# end of BSS.
EARLY_CACHE_HEADROOM = MIB + 0x4000 - 8
# A relocated copy lands this far above the unpacked kernel's end, rounded
# down to RELOCATION_ALIGN, and is copied in blocks of RELOCATION_CHUNK.
RELOCATION_GAP = 0x900
RELOCATION_ALIGN = 256
RELOCATION_CHUNK = 32
# r4 bit 0 while the caches are not on yet.
CACHES_OFF_FLAG = 1
# r1 after a UEFI start.
MACHINE_TYPE_UEFI = 0xFFFFFFFF

# The UEFI road: the kernel 0x8000 above a 2 MiB-aligned base, in a 32 MiB
# window that the loader reserves from 0x3000 above that base; the initial
# RAM disk below the kernel's 4 MiB-aligned base plus 512 MiB.
UEFI_KERNEL_BASE_ALIGNMENT = 2 * MIB
UEFI_WINDOW_OFFSET = 0x3000
UEFI_WINDOW_SIZE = 32 * MIB
INITRD_BASE_MASK = 0xFFC00000
INITRD_SPAN = 512 * MIB
# UEFI memory types.
EFI_LOADER_DATA = 2
EFI_ACPI_RECLAIM_MEMORY = 9

# CPSR mode numbers and mask bits.
PSR_MODE_MASK = 0x1F
PSR_MODES = {"usr": 0x10, "fiq": 0x11, "irq": 0x12, "svc": 0x13, "abt": 0x17,
             "hyp": 0x1A, "und": 0x1B, "sys": 0x1F}
PSR_F, PSR_I, PSR_A = 0x40, 0x80, 0x100

# SCTLR bits; HSCTLR has M, A, C and I in the same places.
SCTLR_M, SCTLR_A, SCTLR_C, SCTLR_W = 0x1, 0x2, 0x4, 0x8
SCTLR_CP15BEN, SCTLR_ITD, SCTLR_SED = 0x20, 0x80, 0x100
SCTLR_I, SCTLR_WXN, SCTLR_UWXN, SCTLR_U, SCTLR_TRE = 0x1000, 0x80000, 0x100000, 0x400000, 0x10000000
HSCTLR_M, HSCTLR_C, HSCTLR_TE = 0x1, 0x4, 0x40000000
HDCR_HPMN_MASK = 0x1F
ICC_HSRE_SRE, ICC_HSRE_ENABLE = 0x1, 0x8
ID_PFR1_GIC_MASK = 0xF0000000
# HVBAR takes a 32-byte boundary.
HYP_VECTOR_ALIGNMENT = 32

# The low byte of a first-level section entry as the image writes it:
# uncached (bit 4 set), cacheable on the older cores (C, B and bit 4) and
# on ARMv7 (C and B); every entry has full access. The window of cacheable
# sections spans 256 MiB.
SECTION_UNCACHED, SECTION_CACHED_V4, SECTION_CACHED_V7 = 0x12, 0x1E, 0x0E
SECTION_AP_FULL = 0xC00
CACHEABLE_WINDOW_SIZE = 256 * MIB
