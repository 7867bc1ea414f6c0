#!/usr/bin/env python3
"""Finds what code that runs before the global-offset table is rebased could
reach through the GOT.

Until the entry code has rebased the GOT its words hold link-time
addresses, so a function that runs then must find its data pc-relative.
Starting at the given root functions, this follows every call in the linked
ELF (linked with --emit-relocs) and accepts only pc-relative relocations in
the functions it reaches: a GOT load, an absolute address, or a call into
code whose extent is unknown is a fault, reported with the calls that led
there. The image build runs it on its own link and fails when it finds one.

usage: pre_rebase_code.py ELF ROOT... [--stamp FILE]
"""
import argparse
import sys

from elf_image import ElfError, ElfFile

STT_FUNC = 2
SHF_EXECINSTR = 0x4

# Relocations whose value is a link-time distance, right at any load address.
BRANCHES = {1: "R_ARM_PC24", 27: "R_ARM_PLT32", 28: "R_ARM_CALL", 29: "R_ARM_JUMP24"}
PC_RELATIVE = {3: "R_ARM_REL32", 24: "R_ARM_GOTOFF32", 25: "R_ARM_BASE_PREL",
               40: "R_ARM_V4BX"}
NAMES = {2: "R_ARM_ABS32", 26: "R_ARM_GOT_BREL", 95: "R_ARM_GOT_ABS", 96: "R_ARM_GOT_PREL",
         97: "R_ARM_GOT_BREL12"}


def branch_target(address: int, instruction: int) -> int:
    offset = (instruction & 0xFFFFFF) << 2
    if offset & 0x2000000:
        offset -= 0x4000000
    if instruction >> 28 == 0xF:  # BLX immediate: the H bit selects a halfword
        offset += (instruction >> 23) & 2
    return address + 8 + offset


def walk_pre_rebase_code(elf: ElfFile, roots: list[str]) -> tuple[list[str], list[str]]:
    """The names of the functions reached from roots, and one line per
    fault found in them (none when the code is clean)."""
    functions = [(s.value & ~1, (s.value & ~1) + s.size, s.name) for s in elf.symbols
                 if s.type == STT_FUNC and s.size]
    code = [r for r in elf.relocations() if r.section.allocated
            and r.section.flags & SHF_EXECINSTR]
    if not code:
        raise ElfError(f"{elf.name}: no relocations kept: link it with --emit-relocs")

    def function_at(address):
        return next((f for f in functions if f[0] <= address < f[1]), None)

    faults = []
    pending = []
    for root in roots:
        symbol = elf.symbol(root)
        pending.append((function_at(symbol.value & ~1), [root]))
    seen = set()
    reached = []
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
        for r in code:
            if not start <= r.offset < end:
                continue
            if r.type in BRANCHES:
                target = branch_target(r.offset, elf.word(r.offset))
                callee = function_at(target)
                if callee is None:
                    faults.append(f"{where}: call at {r.offset:#x} to {target:#x}, which lies "
                                  "in no sized function")
                else:
                    pending.append((callee, path + [callee[2]]))
            elif r.type not in PC_RELATIVE:
                symbol = r.symbol.name or elf.sections[r.symbol.shndx].name
                kind = NAMES.get(r.type, f"relocation type {r.type}")
                faults.append(f"{where}: {kind} against {symbol} at {r.offset:#x}")
    return reached, faults


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("elf")
    parser.add_argument("roots", nargs="+")
    parser.add_argument("--stamp", help="file to write when nothing is found")
    args = parser.parse_args()
    try:
        _, faults = walk_pre_rebase_code(ElfFile.read(args.elf), args.roots)
    except ElfError as error:
        print(error, file=sys.stderr)
        return 1
    for fault in faults:
        print(f"{args.elf}: {fault}: this code runs before the GOT is rebased",
              file=sys.stderr)
    if faults:
        return 1
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("no GOT use before the rebase\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
