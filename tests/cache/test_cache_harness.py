"""Runs the cache operations one at a time on QEMU's processors and checks
what each did: the page directory and control registers that enable_caches
leaves, the cache operations that flush_caches_range issues (which lines,
in which order, what the flag skips), and the registers each keeps.

The code under test is the real handlers, assembled as for the image, in a
bare-metal harness that QEMU loads at a chosen address. The test points pc
and the registers at one operation through the gdbstub, with breakpoints on
the handler's coprocessor writes, and stops when it returns. QEMU does not
model caches, but it runs every instruction, so an operation a core lacks
stops at the undefined-instruction vector.

Usage: test_cache_harness.py HARNESS_ELF HARNESS_BIN [unittest options]"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "layout"))
sys.path.insert(0, os.path.join(HERE, "..", "system"))
from elf_image import ElfFile  # noqa: E402
from fixed_numbers import CACHES_OFF_FLAG as CACHES_OFF  # noqa: E402
from fixed_numbers import SECTION_AP_FULL  # noqa: E402
from fixed_numbers import SECTION_CACHED_V4 as CACHED_V4  # noqa: E402
from fixed_numbers import SECTION_CACHED_V7 as CACHED_V7  # noqa: E402
from fixed_numbers import SECTION_UNCACHED as UNCACHED  # noqa: E402
# Control register bits.
from fixed_numbers import SCTLR_A as A, SCTLR_C as C, SCTLR_I as I, SCTLR_M as M  # noqa: E402
from fixed_numbers import SCTLR_TRE as TRE, SCTLR_U as U, SCTLR_W as W  # noqa: E402
from qemu_gdbstub import CPSR, LR, PC, PausedQemu  # noqa: E402

HARNESS_ELF = HARNESS_BIN = None

# machine, -m, RAM start
MACHINES = {
    "virt": ("virt", "3072", 0x40000000),
    "vexpress-a9": ("vexpress-a9", None, 0x60000000),
    "versatilepb": ("versatilepb", None, 0x00000000),
}
CPU_MACHINE = {
    "cortex-a15": "virt", "cortex-a9": "vexpress-a9",
    "arm926": "versatilepb", "arm946": "versatilepb", "sa1100": "versatilepb",
    "ti925t": "versatilepb", "arm1136": "versatilepb", "arm1176": "versatilepb",
    "cortex-r5": "versatilepb",
}

# Coprocessor writes by (CRn, CRm, opc2).
CP15_WRITES = {
    (7, 14, 1): "DCCIMVAC", (7, 14, 0): "clean+invalidate D",
    (7, 14, 2): "clean+invalidate D by index", (7, 15, 0): "clean+invalidate unified",
    (7, 5, 0): "invalidate I", (7, 6, 0): "invalidate D", (7, 7, 0): "invalidate I+D",
    (7, 0, 0): "invalidate cache (v3)", (7, 10, 4): "DSB", (7, 5, 4): "CP15 ISB",
    (7, 5, 6): "BPIALL", (8, 7, 0): "TLBIALL", (1, 0, 0): "write control",
}
ISB_SY = 0xF57FF06F
V7_INSTRUCTION_SIDE = [("DSB", 0), ("invalidate I", 0), ("DSB", 0), ("CP15 ISB", 0)]

# Registers each operation keeps (sp is 13).
KEEPS = {
    "enable_caches": (4, 5, 7, 8, 13),
    "flush_caches_range": (4, 5, 6, 7, 8, 13),
    "disable_caches": (4, 5, 6, 7, 8, 10, 11, 13),
}
MARKERS = {4: 0x44444444, 5: 0x55555555, 6: 0x66666666, 7: 0x77777777, 8: 0x88888888,
           10: 0xAAAAAAAA, 11: 0xBBBBBBBB, 13: 0x0DDDDDD0}
VECTORS = {0x04: "undefined instruction", 0x0C: "prefetch abort", 0x10: "data abort"}
GUARD = 0xA5A5A5A5


def condition_holds(word, cpsr):
    """Whether an A32 instruction with this encoding executes under cpsr."""
    n, z, c, v = ((cpsr >> bit) & 1 for bit in (31, 30, 29, 28))
    cond = word >> 28
    if cond >= 0xE:  # always, or the unconditional space (ISB)
        return True
    holds = [z, c, n, v, c and not z, n == v, not z and n == v][cond >> 1]
    return bool(holds) != bool(cond & 1)


def decode_cp15_write(word):
    """(name, operand register, encoding) of an MCR to CP15 or an ISB."""
    if word == ISB_SY:
        return "ISB", None, word
    if word & 0x0F100F10 != 0x0E000F10 or (word >> 21) & 7:  # MCR p15, 0
        return None
    key = ((word >> 16) & 0xF, word & 0xF, (word >> 5) & 7)
    return CP15_WRITES.get(key, f"CP15 {key}"), (word >> 12) & 0xF, word


class Stage:
    """QEMU with the harness at `base`, driven through its gdbstub."""

    def __init__(self, cpu, base):
        machine, memory, self.ram = MACHINES[CPU_MACHINE[cpu]]
        self.cpu, self.base = cpu, base
        self.elf = ElfFile.read(HARNESS_ELF)
        arguments = ["-M", machine, "-cpu", cpu, "-display", "none", "-monitor", "none",
                     "-serial", "none",
                     "-device", f"loader,file={HARNESS_BIN},addr={base:#x},force-raw=on"]
        if memory:
            arguments += ["-m", memory]
        self.qemu = PausedQemu(arguments)
        self.gdb = self.qemu.gdb
        for vector in VECTORS:
            self.gdb.set_breakpoint(vector)

    def close(self):
        self.qemu.close()

    def at(self, symbol):
        return self.base + self.elf.address(symbol)

    def cp15_writes_from(self, symbol):
        """Addresses and decodings of every CP15 write and ISB from `symbol`
        to the end of the harness's code."""
        text = self.elf.section(".text")
        start = self.elf.address(symbol)
        words = self.elf.words(start, (text.end - start) // 4)
        found = {}
        for index, word in enumerate(words):
            decoded = decode_cp15_write(word)
            if decoded:
                found[self.base + start + 4 * index] = decoded
        return found

    def call(self, operation, registers, watch=None):
        """Runs one operation to its return. Checks the registers it must
        keep; returns the registers it left and the watched instructions
        that ran, in order, as (name, operand value)."""
        watch = watch or {}
        given = {**MARKERS, **registers}
        for number, value in given.items():
            self.gdb.write_register(number, value)
        back = self.at("harness_return")
        self.gdb.write_register(LR, back)
        self.gdb.write_register(PC, self.at(operation))
        for address in list(watch) + [back]:
            self.gdb.set_breakpoint(address)
        events = []
        while True:
            reply = self.gdb.resume()
            if not reply or not reply.startswith("T05"):
                raise AssertionError(f"{self.cpu}: {operation} stopped with {reply!r}")
            left = self.gdb.registers()
            pc = left[PC]
            if pc == back:
                break
            if pc in watch:
                name, operand, word = watch[pc]
                # A breakpoint stops a conditional instruction that will not run, too.
                if condition_holds(word, left[CPSR]):
                    events.append((name, None if operand is None else left[operand]))
                continue
            raise AssertionError(f"{self.cpu}: {operation} took the "
                                 f"{VECTORS.get(pc & 0xFF, 'unexpected stop')} at {pc:#x}, "
                                 f"from {left[LR]:#x}")
        for address in list(watch) + [back]:
            self.gdb.remove_breakpoint(address)
        for number in KEEPS[operation]:
            if left[number] != given[number]:
                raise AssertionError(f"{self.cpu}: {operation} changed r{number}: "
                                     f"{given[number]:#x} -> {left[number]:#x}")
        return left, events

    def flush(self, start, end, destination, flag=False):
        watch = self.cp15_writes_from("flush_caches_range")
        registers = {0: start, 1: end, 4: destination | (CACHES_OFF if flag else 0)}
        return self.call("flush_caches_range", registers, watch)[1]

    def control(self):
        return self.gdb.system_register("SCTLR")

    def fill(self, address, count, word=GUARD):
        self.gdb.write_memory(address, word.to_bytes(4, "little") * count)

    def words(self, address, count):
        return self.gdb.read_words(address, count)


class StageTest(unittest.TestCase):
    def stage(self, cpu, base):
        stage = Stage(cpu, base)
        self.addCleanup(stage.close)
        return stage


def lines(first, count, size):
    return [("DCCIMVAC", first + size * i) for i in range(count)]


class LineByLineFlushTest(StageTest):
    """ARMv7 cores without whole-cache operations clean by line, over the
    range only: every line from the one holding start to the one holding
    end - 1, once, ascending."""

    # start, end (exclusive), lines cleaned with 64-byte and 32-byte lines
    CASES = [
        ("starts and ends mid-line", 0x1010, 0x1050,
         {64: lines(0x1000, 2, 64), 32: lines(0x1000, 3, 32)}),
        ("line-aligned: the end line is not cleaned", 0x1000, 0x1080,
         {64: lines(0x1000, 2, 64), 32: lines(0x1000, 4, 32)}),
        ("one byte", 0x103F, 0x1040, {64: lines(0x1000, 1, 64), 32: lines(0x1020, 1, 32)}),
        ("across 0x80000000, unsigned", 0x7FFFFFC0, 0x80000040,
         {64: lines(0x7FFFFFC0, 2, 64), 32: lines(0x7FFFFFC0, 4, 32)}),
        ("up to the end of the address space", 0xFFFFFF90, 0x00000000,
         {64: lines(0xFFFFFF80, 2, 64), 32: lines(0xFFFFFF80, 4, 32)}),
        ("inside the last line", 0xFFFFFFC8, 0xFFFFFFD0,
         {64: lines(0xFFFFFFC0, 1, 64), 32: lines(0xFFFFFFC0, 1, 32)}),
        ("empty, on a line boundary", 0x2000, 0x2000, {64: [], 32: []}),
        ("empty, mid-line", 0x2010, 0x2010, {64: [], 32: []}),
    ]

    def check_lines(self, cpu, line_size):
        stage = self.stage(cpu, MACHINES[CPU_MACHINE[cpu]][2] + 0x100000)
        for what, start, end, expected in self.CASES:
            with self.subTest(what=what, start=f"{start:#x}", end=f"{end:#x}"):
                events = stage.flush(start, end, stage.ram + 0x8000)
                self.assertEqual(events, expected[line_size] + V7_INSTRUCTION_SIDE)

    def test_64_byte_lines_on_cortex_a15(self):
        self.check_lines("cortex-a15", 64)

    def test_32_byte_lines_on_cortex_a9(self):
        self.check_lines("cortex-a9", 32)


class FlushByFamilyTest(StageTest):
    """What each family's flush does, with the caches on and with the flag
    that says they are still off."""

    V5TEJ = [("invalidate I", 0), ("DSB", 0)]
    V4_READ_EVICT = [("invalidate I", 0), ("invalidate D", 0), ("DSB", 0)]
    MPU_V4_BY_INDEX = [("clean+invalidate D by index", (entry << 26) | (segment << 5))
                       for segment in range(7, -1, -1) for entry in range(63, -1, -1)]

    # cpu (row), flag set, operations in order
    CASES = [
        ("arm926", False, V5TEJ),
        ("arm926", True, []),
        ("sa1100", False, V4_READ_EVICT),
        ("sa1100", True, []),
        ("ti925t", False, V4_READ_EVICT),
        ("ti925t", True, []),
        ("arm946", False, MPU_V4_BY_INDEX + [("invalidate I", 0), ("DSB", 0)]),
        ("arm946", True, []),
        ("arm1136", False, [("clean+invalidate D", 0), ("invalidate I", 0),
                            ("clean+invalidate unified", 0), ("DSB", 0)]),
        ("arm1136", True, [("invalidate I", 0), ("DSB", 0)]),
        # ARMv6 with the CPUID scheme takes the ARMv7 handler, and has
        # whole-cache operations.
        ("arm1176", False, [("clean+invalidate D", 0)] + V7_INSTRUCTION_SIDE),
        ("arm1176", True, V7_INSTRUCTION_SIDE),
        ("cortex-a15", True, V7_INSTRUCTION_SIDE),
        # QEMU's R5 resets with CP15BEN clear: the first flush sets it.
        ("cortex-r5", True, [("write control", 0x20), ("ISB", None)] + V7_INSTRUCTION_SIDE),
        ("cortex-r5", True, V7_INSTRUCTION_SIDE),
    ]

    def test_operations_of_each_family(self):
        stages = {}
        for cpu, flag, expected in self.CASES:
            with self.subTest(cpu=cpu, flag=flag):
                if cpu not in stages:
                    stages[cpu] = self.stage(cpu, MACHINES[CPU_MACHINE[cpu]][2] + 0x100000)
                stage = stages[cpu]
                events = stage.flush(stage.ram + 0x8000, stage.ram + 0x9010,
                                     stage.ram + 0x8000, flag)
                self.assertEqual(events, expected)


class DisableByFamilyTest(StageTest):
    """What each family's disable does after its enable: the control write
    first, then the invalidations; no TLB operation where there is no MMU."""

    V7 = ["write control", "TLBIALL", "BPIALL", "DSB", "CP15 ISB"]
    V4 = ["write control", "invalidate I+D", "TLBIALL"]
    # cpu, operations in order
    CASES = [
        ("cortex-a15", V7),
        ("arm1176", V7),
        ("cortex-r5", ["write control", "BPIALL", "DSB", "CP15 ISB"]),
        ("arm926", V4),
        ("sa1100", V4),
        ("arm1136", V4),
        ("arm946", ["write control", "DSB", "invalidate D", "invalidate I"]),
    ]

    def test_operations_of_each_family(self):
        for cpu, expected in self.CASES:
            with self.subTest(cpu=cpu):
                stage = self.stage(cpu, MACHINES[CPU_MACHINE[cpu]][2] + 0x100000)
                stage.call("enable_caches", {4: stage.ram + 0x8000})
                _, events = stage.call("disable_caches", {},
                                       stage.cp15_writes_from("disable_caches"))
                self.assertEqual([name for name, _ in events], expected)


class SectionMapTest(StageTest):
    """The page directory and control state that enable_caches leaves, and
    that disable_caches turns off again."""

    # what, cpu, kernel destination, harness address, page directory,
    # cacheable flags, the sections that must be cacheable
    CASES = [
        ("RAM start on 256 MiB, code in the window", "cortex-a15", 0x40008000, 0x48000000,
         0x40004000, CACHED_V7, range(0x400, 0x500)),
        ("code outside the window stays cacheable", "cortex-a15", 0x40008000, 0x60000000,
         0x40004000, CACHED_V7, [*range(0x400, 0x500), 0x600, 0x601]),
        ("table at 0xF0000000 or above: only the code", "cortex-a15", 0xF0008000, 0x60000000,
         0xF0004000, CACHED_V7, [0x600, 0x601]),
        ("code in the last section: nothing written past the table", "cortex-a15",
         0x40108000, 0xFFF10000, 0x40104000, CACHED_V7, [*range(0x401, 0x501), 0xFFF]),
        ("ARMv7 on a 32-byte-line core", "cortex-a9", 0x60008000, 0x60100000,
         0x60004000, CACHED_V7, range(0x600, 0x700)),
        ("destination 0x8000: table at 0x4000", "arm926", 0x8000, 0x100000,
         0x4000, CACHED_V4, range(0, 0x100)),
        ("v4 code outside the window", "arm926", 0x4008000, 0x100000,
         0x4004000, CACHED_V4, [0x1, 0x2, *range(0x40, 0x140)]),
        ("ARMv4", "sa1100", 0x8000, 0x100000, 0x4000, CACHED_V4, range(0, 0x100)),
        ("ARMv4T", "ti925t", 0x8000, 0x100000, 0x4000, CACHED_V4, range(0, 0x100)),
        ("ARMv6 of the old ID scheme", "arm1136", 0x8000, 0x100000,
         0x4000, CACHED_V4, range(0, 0x100)),
        ("ARMv6 with the CPUID scheme", "arm1176", 0x8000, 0x100000,
         0x4000, CACHED_V7, range(0, 0x100)),
    ]

    def test_page_directory_and_control_state(self):
        for what, cpu, destination, base, directory, cached, cacheable in self.CASES:
            with self.subTest(what=what, cpu=cpu):
                stage = self.stage(cpu, base)
                stage.fill(directory - 16, 0x1000 + 8)
                stage.call("enable_caches", {4: destination})
                entries = stage.words(directory, 0x1000)
                cacheable = set(cacheable)
                wrong = [(i, entries[i]) for i in range(0x1000)
                         if entries[i] != (i << 20) | SECTION_AP_FULL | (cached if i in cacheable else UNCACHED)]
                self.assertEqual(wrong[:8], [], f"{len(wrong)} wrong entries")
                self.assertEqual(stage.words(directory - 16, 4), [GUARD] * 4)
                self.assertEqual(stage.words(directory + 0x4000, 4), [GUARD] * 4)
                self.check_enabled(stage, directory, cached)
                stage.call("disable_caches", {})
                self.check_disabled(stage, cached)

    def check_enabled(self, stage, directory, cached):
        control = stage.control()
        self.assertEqual(control & (M | C | I), M | C | I, f"control {control:#x}")
        self.assertEqual(stage.gdb.system_register("TTBR0", "TTBR0_EL1"), directory)
        if cached == CACHED_V7:
            self.assertEqual(control & (A | TRE), 0, f"control {control:#x}")
            self.assertEqual(stage.gdb.system_register("DACR"), 0xFFFFFFFD)
            self.assertEqual(stage.gdb.system_register("TTBCR") & 0x80000017, 0)
        else:
            self.assertEqual(control & W, W, f"control {control:#x}")
            self.assertEqual(stage.gdb.system_register("DACR"), 0xFFFFFFFF)
        if stage.cpu == "arm1136":
            self.assertEqual(control & (A | U), U, f"control {control:#x}")

    def check_disabled(self, stage, cached):
        control = stage.control()
        off = M | C | (0 if cached == CACHED_V7 else W)
        self.assertEqual(control & off, 0, f"control {control:#x}")
        self.assertEqual(control & I, I, "the instruction cache stays on")


class WithoutMmuTest(StageTest):
    def test_cortex_r5_turns_on_caches_and_writes_no_table(self):
        stage = self.stage("cortex-r5", 0x100000)
        stage.fill(0x4000 - 16, 0x1000 + 8)
        stage.call("enable_caches", {4: 0x8000})
        self.assertEqual(set(stage.words(0x4000 - 16, 0x1000 + 8)), {GUARD})
        control = stage.control()
        self.assertEqual(control & (M | C | I), C | I, f"control {control:#x}")
        stage.call("disable_caches", {})
        self.assertEqual(stage.control() & (M | C | I), I)

    def test_protection_unit_v4_caches_go_on_and_off(self):
        stage = self.stage("arm946", 0x100000)
        stage.call("enable_caches", {4: 0x8000})
        # QEMU keeps the protection-unit enable bit of this core clear.
        self.assertEqual(stage.control() & (C | W | I), C | W | I)
        stage.call("disable_caches", {})
        self.assertEqual(stage.control() & (M | C | W), 0)


if __name__ == "__main__":
    HARNESS_ELF, HARNESS_BIN = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
