#!/usr/bin/env python3
"""Walks the code that runs where nothing has relocated the image, and finds
every reference there that would not hold at any load address.

Two stretches of the image run so. The boot side's memory-start check runs
before the entry code has rebased the global-offset table and cleared BSS:
it may reach only code and read-only data, pc-relative. The UEFI loader
runs wherever the firmware put the image, and nothing rebases the GOT
before it hands over to the boot side: it may reach any of its own data,
but only pc-relative.

From the root functions, the walk follows every call in the linked ELF
(linked with --emit-relocs), and every function whose address is taken
pc-relative (a callback runs as surely as a callee). It sees what the
relocations show: the code is compiled a section a function, so that an
address taken leaves one. In what it reaches, a
GOT slot, an absolute address, a pc-relative reference outside the
sections the rules allow, or code whose extent is unknown is a fault,
reported with the calls that led there. The image build runs both checks
on its own link and fails when either finds one.

usage: reached_code.py ELF [--stamp FILE]
"""
import argparse
import bisect
import sys
from dataclasses import dataclass

from elf_image import ElfError, ElfFile

STT_OBJECT = 1
STT_FUNC = 2
STT_SECTION = 3
SHF_EXECINSTR = 0x4

# Relocations whose value is a link-time distance, right at any load address.
BRANCHES = {1: "R_ARM_PC24", 27: "R_ARM_PLT32", 28: "R_ARM_CALL", 29: "R_ARM_JUMP24"}
PC_RELATIVE = {3: "R_ARM_REL32", 24: "R_ARM_GOTOFF32", 45: "R_ARM_MOVW_PREL_NC",
               46: "R_ARM_MOVT_PREL"}
# The GOT's own address, found pc-relative; what is read through it shows
# as a GOT-slot relocation of its own.
R_ARM_BASE_PREL = 25
R_ARM_V4BX = 40  # marks a BX for ARMv4 cores: no reference at all
NAMES = {2: "R_ARM_ABS32", 26: "R_ARM_GOT_BREL", 95: "R_ARM_GOT_ABS", 96: "R_ARM_GOT_PREL",
         97: "R_ARM_GOT_BREL12"}


@dataclass(frozen=True)
class Rules:
    # How the code runs, for the messages.
    context: str
    # Output sections that pc-relative references may reach; None: any.
    sections: tuple[str, ...] | None
    # Entries where the walk stops: what runs from there follows other rules.
    boundaries: tuple[str, ...] = ()

    def allows(self, section: str) -> bool:
        return self.sections is None or any(
            section == s or section.startswith(s + ".") for s in self.sections)


BEFORE_REBASE = Rules("this code runs before the GOT is rebased and BSS is cleared",
                      (".text", ".rodata"))
# The hand-over entry continues on the boot side, which rebases the GOT
# before anything uses it.
UEFI_LOADER = Rules("this code runs under UEFI, where nothing rebases the GOT", None,
                    ("uefi_handoff_entry",))

# What the image build checks: the rules, and the functions they start at.
IMAGE_CHECKS = [(BEFORE_REBASE, ["resolve_memory_start"]),
                (UEFI_LOADER, ["uefi_image_entry"])]


def branch_target(address: int, instruction: int) -> int:
    offset = (instruction & 0xFFFFFF) << 2
    if offset & 0x2000000:
        offset -= 0x4000000
    if instruction >> 28 == 0xF:  # BLX immediate: the H bit selects a halfword
        offset += (instruction >> 23) & 2
    return address + 8 + offset


class CodeMap:
    """The sized functions of an ELF, and which bytes of it are code."""

    def __init__(self, elf: ElfFile):
        self.functions = sorted((s.value & ~1, (s.value & ~1) + s.size, s.name)
                                for s in elf.symbols if s.type == STT_FUNC and s.size)
        self._starts = [f[0] for f in self.functions]
        # ARM mapping symbols: $a and $t open code, $d data.
        mapping = sorted((s.value, s.name[1]) for s in elf.symbols
                         if s.name[:2] in ("$a", "$t", "$d"))
        self._mapping_starts = [m[0] for m in mapping]
        self._mapping_kinds = [m[1] for m in mapping]

    def function_at(self, address: int):
        i = bisect.bisect_right(self._starts, address) - 1
        if i >= 0 and address < self.functions[i][1]:
            return self.functions[i]
        return None

    def is_code(self, address: int) -> bool:
        i = bisect.bisect_right(self._mapping_starts, address) - 1
        return i >= 0 and self._mapping_kinds[i] in "at"


def walk_reached_code(elf: ElfFile, roots: list[str],
                      rules: Rules) -> tuple[list[str], list[str]]:
    """The names of the functions reached from roots, and one line per
    fault found in them (none when the code is clean)."""
    code_map = CodeMap(elf)
    relocations = sorted((r for r in elf.relocations() if r.section.allocated
                          and r.section.flags & SHF_EXECINSTR), key=lambda r: r.offset)
    if not relocations:
        raise ElfError(f"{elf.name}: no relocations kept: link it with --emit-relocs")
    offsets = [r.offset for r in relocations]
    boundaries = {elf.address(name) for name in rules.boundaries if elf.has_symbol(name)}

    faults = []
    pending = [(code_map.function_at(elf.symbol(root).value & ~1), [root]) for root in roots]
    seen = set()
    reached = []

    # A callee, or with taken a function whose address is taken: "&name"
    # in the path.
    def reach(address: int, path: list[str], what: str, taken: bool = False):
        if address in boundaries:
            return
        callee = code_map.function_at(address)
        if callee is None:
            faults.append(f"{' -> '.join(path)}: {what} {address:#x}, which lies in no sized "
                          "function")
        else:
            pending.append((callee, path + ["&" * taken + callee[2]]))

    while pending:
        function, path = pending.pop()
        if function is None:
            faults.append(f"{path[0]}: not a function of known size")
            continue
        start, end, name = function
        if start in seen:
            continue
        seen.add(start)
        reached.append(name)
        where = " -> ".join(path)
        for r in relocations[bisect.bisect_left(offsets, start):bisect.bisect_left(offsets, end)]:
            symbol = r.symbol
            symbol_name = symbol.name or elf.sections[symbol.shndx].name
            if r.type in BRANCHES:
                reach(branch_target(r.offset, elf.word(r.offset)), path,
                      f"call at {r.offset:#x} to")
            elif r.type in (R_ARM_BASE_PREL, R_ARM_V4BX):
                continue
            elif r.type not in PC_RELATIVE:
                kind = NAMES.get(r.type, f"relocation type {r.type}")
                faults.append(f"{where}: {kind} against {symbol_name} at {r.offset:#x}")
            elif symbol.absolute or symbol.shndx >= len(elf.sections):
                faults.append(f"{where}: pc-relative reference to the constant {symbol_name} "
                              f"at {r.offset:#x}")
            elif symbol.type == STT_FUNC or (symbol.type not in (STT_OBJECT, STT_SECTION)
                                             and code_map.is_code(symbol.value)):
                # The assembler keeps references to functions against their
                # own symbols, so a section symbol always stands for data.
                reach(symbol.value & ~1, path, f"address taken at {r.offset:#x} of", taken=True)
            else:
                section = elf.sections[symbol.shndx].name
                if not rules.allows(section):
                    faults.append(f"{where}: pc-relative reference to {symbol_name} in "
                                  f"{section} at {r.offset:#x}")
    return reached, faults


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("elf")
    parser.add_argument("--stamp", help="file to write when nothing is found")
    args = parser.parse_args()
    try:
        elf = ElfFile.read(args.elf)
        faults = [(rules, fault) for rules, roots in IMAGE_CHECKS
                  for fault in walk_reached_code(elf, roots, rules)[1]]
    except ElfError as error:
        print(error, file=sys.stderr)
        return 1
    for rules, fault in faults:
        print(f"{args.elf}: {fault}: {rules.context}", file=sys.stderr)
    if faults:
        return 1
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("only pc-relative references where nothing relocates the image\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
