"""Checks the processor table and the code order of the cache operations as
assembled into the image's ELF file: which handler each MIDR reaches, the
rows that must win over later ones, and the layout the hand-over and the
MMU switch rely on.

Usage: test_cache_op_table.py VARKO_ELF [unittest options]"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "layout"))
from elf_image import ElfFile  # noqa: E402

ELF_PATH = None

ROW_SIZE = 20
RETURN = 0xE1A0F00E  # mov pc, lr
V4 = ("mmu_v4_enable_caches", "mmu_v4_disable_caches", "mmu_v4_flush_caches")
V4_V5TEJ = ("mmu_v4_enable_caches", "mmu_v4_disable_caches", "mmu_v5tej_flush_caches")
NOTHING = (None, None, None)

# value, mask, (enable, disable, flush); None: the slot only returns.
EXPECTED_ROWS = [
    (0x41000000, 0xFF00F000, NOTHING),
    (0x41007000, 0xFFF8FE00, NOTHING),
    (0x41807200, 0xFFFFFF00, ("mmu_v4_enable_caches", "mmu_v4_disable_caches", None)),
    (0x41007400, 0xFF00FF00, ("mpu_v3_enable_caches", "mpu_v3_disable_caches", "v3_flush_caches")),
    (0x41009400, 0xFF00FF00, ("mpu_v4_enable_caches", "mpu_v4_disable_caches", "mpu_v4_flush_caches")),
    (0x41069260, 0xFF0FFFF0, V4_V5TEJ),
    (0x00007000, 0x0000F000, NOTHING),
    (0x4401A100, 0xFFFFFFE0, V4),
    (0x6901B110, 0xFFFFFFF0, V4),
    (0x56056900, 0xFFFFFF00, V4),
    (0x56158000, 0xFFFFF000, V4_V5TEJ),
    (0x56050000, 0xFF0F0000, V4_V5TEJ),
    (0x66015261, 0xFF01FFF1, ("fa526_enable_caches", "mmu_v4_disable_caches", "fa526_flush_caches")),
    (0x00020000, 0x000F0000, V4),
    (0x00050000, 0x000F0000, V4),
    (0x00060000, 0x000F0000, V4_V5TEJ),
    (0x0007B000, 0x000FF000, ("mmu_v6_enable_caches", "mmu_v4_disable_caches", "mmu_v6_flush_caches")),
    (0x000F0000, 0x000F0000, ("mmu_v7_enable_caches", "mmu_v7_disable_caches", "mmu_v7_flush_caches")),
    (0x00000000, 0x00000000, NOTHING),
]

# MIDR, the row that must take it, why.
MIDR_CASES = [
    (0x41560300, 0, "ARM, bits [15:12] 0"),
    (0x41007100, 1, "ARM7 with bits [23:19] and [11:9] clear"),
    (0x41807202, 2, "0x418072xx"),
    (0x41807400, 3, "ARM, bits [15:8] 0x74"),
    (0x41129400, 4, "ARM, bits [15:8] 0x94"),
    (0x41059461, 4, "arm946: part 0x94 with architecture 5 is not row 14"),
    (0x41069265, 5, "arm926: architecture 6, part 0x926 is not row 15"),
    (0x41059265, 14, "part 0x926 with architecture 5 is an ordinary v5 core"),
    (0x41027700, 6, "bits [15:12] 7 win over the architecture rows"),
    (0x44007000, 6, "bits [15:12] 7, any implementer"),
    (0x4401A100, 7, "first of the 32 DEC values"),
    (0x4401A11B, 7, "sa1100"),
    (0x4401A11F, 7, "last of the 32 DEC values"),
    (0x4401A120, 18, "one past the DEC values, architecture 1"),
    (0x6901B110, 8, "0x6901B11x"),
    (0x6901B119, 8, "sa1110"),
    (0x6901B11F, 8, "0x6901B11x"),
    (0x6901B120, 18, "past 0x6901B11x, architecture 1"),
    (0x56056931, 9, "0x560569xx, ahead of Marvell architecture 5"),
    (0x56158131, 10, "0x56158xxx, ahead of Marvell architecture 5"),
    (0x56251311, 11, "Marvell architecture 5 that rows 6, 9 and 10 do not take"),
    (0x66015261, 12, "FA526"),
    (0x66915263, 12, "FA526, other variant and revision bits"),
    (0x66015260, 18, "FA526 pattern with bit 0 clear"),
    (0x54029252, 13, "ti925t: architecture 2"),
    (0x69052100, 14, "pxa250: architecture 5"),
    (0x69054117, 14, "pxa270: architecture 5"),
    (0x4106A262, 15, "arm1026: architecture 6"),
    (0x4117B363, 16, "arm1136: architecture 7, bits [15:12] 0xB"),
    (0x4107B362, 16, "arm1136 r0"),
    (0x4107C000, 18, "architecture 7 without bits [15:12] 0xB"),
    (0x410FB767, 17, "arm1176: CPUID scheme"),
    (0x410FB022, 17, "arm11mpcore"),
    (0x410FC075, 17, "cortex-a7"),
    (0x410FC080, 17, "cortex-a8"),
    (0x410FC090, 17, "cortex-a9"),
    (0x412FC0F1, 17, "cortex-a15"),
    (0x411FC153, 17, "cortex-r5"),
    (0x510F04D0, 17, "CPUID scheme, another implementer"),
    (0x00000000, 18, "MIDR 0"),
    (0x12345678, 18, "unknown value"),
]

SLOT_NAMES = ("enable", "disable", "flush")
ENABLE_HANDLERS = ["mmu_v4_enable_caches", "mmu_v6_enable_caches", "fa526_enable_caches",
                   "mpu_v4_enable_caches", "mpu_v3_enable_caches", "mmu_v7_enable_caches"]
DISABLE_HANDLERS = ["mmu_v4_disable_caches", "mpu_v4_disable_caches", "mpu_v3_disable_caches",
                    "mmu_v7_disable_caches"]
FLUSH_HANDLERS = ["mpu_v4_flush_caches", "fa526_flush_caches", "mmu_v5tej_flush_caches",
                  "mmu_v4_flush_caches", "v3_flush_caches", "mmu_v6_flush_caches",
                  "mmu_v7_flush_caches"]

HANDLERS = set(ENABLE_HANDLERS + DISABLE_HANDLERS + FLUSH_HANDLERS)


def branch_target(word, address):
    if word & 0xFF000000 != 0xEA000000:  # b, always
        return None
    offset = word & 0xFFFFFF
    if offset & 0x800000:
        offset -= 0x1000000
    return address + 8 + 4 * offset


class AssembledTable:
    def __init__(self, elf):
        self.elf = elf
        self.base = elf.address("cpu_cache_op_table")
        self.rows = [elf.words(self.base + ROW_SIZE * i, 5) for i in range(len(EXPECTED_ROWS))]

    def slot_handler(self, row, slot):
        """The handler a slot reaches, None when it only returns."""
        word = self.rows[row][2 + slot]
        if word == RETURN:
            return None
        address = self.base + ROW_SIZE * row + 8 + 4 * slot
        target = branch_target(word, address)
        if target is None:
            raise AssertionError(f"row {row} {SLOT_NAMES[slot]} slot: {word:#010x} "
                                 "is neither a return nor a branch")
        names = [n for n in self.elf.names_at(target) if n in HANDLERS]
        if len(names) != 1:
            raise AssertionError(f"row {row} {SLOT_NAMES[slot]} slot branches to "
                                 f"{target:#x}, where no handler starts")
        return names[0]

    def row_for(self, midr):
        """The row the dispatcher stops at: the first that matches."""
        for index, (value, mask, *_slots) in enumerate(self.rows):
            if (midr ^ value) & mask == 0:
                return index
        raise AssertionError(f"no row matches {midr:#010x}: the table lacks its catch-all")


class CacheOpTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.elf = ElfFile.read(ELF_PATH)
        cls.table = AssembledTable(cls.elf)

    def test_rows_hold_the_values_masks_and_handlers_in_order(self):
        for index, (value, mask, handlers) in enumerate(EXPECTED_ROWS):
            with self.subTest(row=index):
                self.assertEqual([f"{w:#010x}" for w in self.table.rows[index][:2]],
                                 [f"{value:#010x}", f"{mask:#010x}"])
                for slot, handler in enumerate(handlers):
                    self.assertEqual(self.table.slot_handler(index, slot), handler,
                                     f"{SLOT_NAMES[slot]} slot")

    def test_each_midr_reaches_the_handlers_of_its_row(self):
        for midr, row, why in MIDR_CASES:
            with self.subTest(midr=f"{midr:#010x}", why=why):
                self.assertEqual(self.table.row_for(midr), row)
                reached = tuple(self.table.slot_handler(row, slot) for slot in range(3))
                self.assertEqual(reached, EXPECTED_ROWS[row][2])

    def test_every_row_is_reachable(self):
        self.assertEqual({row for _, row, _ in MIDR_CASES}, set(range(len(EXPECTED_ROWS))))

    def test_handlers_that_run_once_the_mmu_is_off_lie_in_the_cleaned_range(self):
        # The link checks the range's ends and the global entries; the
        # handlers behind the table are local labels it cannot see.
        cleaned = range(self.elf.address("__cleaned_code_start"),
                        self.elf.address("__cleaned_code_end"))
        for name in ["dispatch_cpu_cache_op"] + DISABLE_HANDLERS + FLUSH_HANDLERS:
            self.assertIn(self.elf.address(name), cleaned, name)
        self.assertIn(self.table.base, cleaned)

    def test_dispatcher_is_directly_followed_by_the_table(self):
        between = [s.name for s in self.elf.symbols
                   if self.elf.address("dispatch_cpu_cache_op") < s.value < self.table.base
                   and self.elf.names_at(s.value)]
        self.assertEqual(between, [])

    def test_mmu_switch_sits_in_one_32_byte_group(self):
        start = self.elf.address("mmu_enable_common")
        code = self.elf.words(start, 16)
        write_control = 0xEE010F10  # mcr p15, 0, r0, c1, c0, 0
        self.assertIn(write_control, code)
        at = start + 4 * code.index(write_control)
        self.assertEqual(at % 32, 0, f"control write at {at:#x}")
        following = code[code.index(write_control) + 1:code.index(write_control) + 3]
        # Read it back, then return through the read-back value shifted out.
        self.assertEqual(following, [0xEE110F10, 0xE04EF020])

    def test_cache_code_runs_on_armv4(self):
        start, end = self.elf.address("enable_caches"), self.elf.address("jump_to_kernel")
        v7_handlers = {"mmu_v7_enable_caches", "mmu_v7_flush_caches", "mmu_v7_disable_caches"}
        handler_starts = sorted((self.elf.address(n), n)
                                for n in ENABLE_HANDLERS + DISABLE_HANDLERS + FLUSH_HANDLERS
                                + ["build_section_map", "mmu_enable_common",
                                   "dispatch_cpu_cache_op"])
        words = self.elf.words(start, (end - start) // 4)
        for index, word in enumerate(words):
            address = start + 4 * index
            if word & 0x0FFFFFD0 == 0x012FFF10:
                self.fail(f"BX or BLX at {address:#x}: ARMv4 cores lack it")
            if word & 0xFFFFFF00 == 0xF57FF000:  # DSB, DMB, ISB
                owner = [n for a, n in handler_starts if a <= address][-1]
                self.assertIn(owner, v7_handlers,
                              f"ARMv7 barrier at {address:#x}, in {owner}")


if __name__ == "__main__":
    ELF_PATH = sys.argv.pop(1)
    unittest.main()
