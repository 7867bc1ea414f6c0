"""The zero fills of seed bytes survive the image's own optimised build.
Memory that held a seed is wiped before it goes back to the firmware or is
left behind, where nothing reads it again: a compiler is free to drop
such stores as dead unless they are volatile. This reads the linked image
(VARKO_IMAGE_ELF, linked with --emit-relocs) as it was compiled: the wipe
routine must store zeros in a loop, and every wipe must still be called.

VARKO_OBJDUMP names the toolchain's objdump (default arm-none-eabi-objdump)."""
import os
import re
import subprocess
import unittest

from elf_image import ElfFile
from reached_code import BRANCHES, STT_FUNC, branch_target

WIPE = "wipe_seed_bytes"
# The room of a variable that gave nothing, a whole block that is given
# back, and the earlier stage's record once replaced.
WIPE_CALLS = 3
# "    4a84:	strb	r2, [r0, r3]"
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
REGISTER = re.compile(r"\b(r\d+|ip|lr|fp|sl|sb)\b")
STORE = re.compile(r"^str(b|h)?(eq|ne|cs|cc|hs|lo|mi|pl|hi|ls|ge|lt|gt|le)?$")
BRANCH = re.compile(r"^b(eq|ne|cs|cc|hs|lo|mi|pl|hi|ls|ge|lt|gt|le)?$")


def disassemble(elf_path: str, start: int, end: int) -> list[tuple[int, str, str]]:
    objdump = os.environ.get("VARKO_OBJDUMP", "arm-none-eabi-objdump")
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", f"--start-address={start:#x}",
                           f"--stop-address={end:#x}", elf_path],
                          check=True, capture_output=True, text=True).stdout
    instructions = []
    for line in text.splitlines():
        match = INSTRUCTION.match(line)
        if match:
            address, mnemonic, operands = match.groups()
            instructions.append((int(address, 16), mnemonic, operands.split("@")[0].strip()))
    return instructions


def zero_stores(instructions: list[tuple[int, str, str]]) -> list[int]:
    """The addresses of stores whose value register holds zero, following
    the moves of zero into registers in order."""
    zero = set()
    found = []
    for address, mnemonic, operands in instructions:
        registers = REGISTER.findall(operands)
        if STORE.match(mnemonic):
            if registers and registers[0] in zero:
                found.append(address)
            continue
        if mnemonic == "mov" and registers:
            source = operands.split(",", 1)[1].strip()
            if source == "#0" or source in zero:
                zero.add(registers[0])
            else:
                zero.discard(registers[0])
        elif registers and not mnemonic.startswith(("cmp", "cmn", "tst", "teq", "b")):
            zero.discard(registers[0])
    return found


class SeedWipeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = os.environ["VARKO_IMAGE_ELF"]
        cls.elf = ElfFile.read(cls.path)
        wipes = [s for s in cls.elf.symbols if WIPE in s.name and s.type == STT_FUNC and s.size]
        if len(wipes) != 1:
            raise AssertionError(f"expected one function {WIPE} in the image, found "
                                 f"{[s.name for s in wipes]}")
        cls.wipe = wipes[0]
        cls.start = cls.wipe.value & ~1

    def test_the_wipe_stores_zeros_in_a_loop(self):
        code = disassemble(self.path, self.start, self.start + self.wipe.size)
        listing = "\n".join(f"{a:#x}: {m} {o}" for a, m, o in code)
        self.assertTrue(zero_stores(code), f"{WIPE} stores no zero:\n{listing}")
        loops = [a for a, m, o in code if BRANCH.match(m)
                 and int(o.split()[0], 16) <= a and self.start <= int(o.split()[0], 16)]
        self.assertTrue(loops, f"{WIPE} has no loop:\n{listing}")

    def test_every_wipe_is_called(self):
        calls = [r.offset for r in self.elf.relocations()
                 if r.type in BRANCHES and r.section.allocated
                 and branch_target(r.offset, self.elf.word(r.offset)) == self.start]
        self.assertEqual(len(calls), WIPE_CALLS,
                         f"calls of {WIPE} at {[hex(c) for c in calls]}: a wipe of seed bytes "
                         "is missing from the image, or one was added without this test")


if __name__ == "__main__":
    unittest.main()
