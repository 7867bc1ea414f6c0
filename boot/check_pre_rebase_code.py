#!/usr/bin/env python3
"""Refuses a link in which code that runs before the global-offset table is
rebased could reach anything through the GOT.

Before the entry code has rebased the GOT its words still hold link-time
addresses, so a function that runs then must find its data pc-relative.
Starting at the given root functions, this follows every call in the linked
ELF (linked with --emit-relocs) and accepts only pc-relative relocations in
the functions it reaches: a GOT load, an absolute address, or a call into
code whose bounds are unknown fails the check with the path that reached it.

usage: check_pre_rebase_code.py ELF ROOT... [--stamp FILE]
"""

import argparse
import struct
import sys

SHT_SYMTAB = 2
SHT_NOBITS = 8
SHT_REL = 9
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
STT_FUNC = 2

# Relocations whose value is a link-time distance, right at any load address.
R_ARM_PC24 = 1
R_ARM_REL32 = 3
R_ARM_GOTOFF32 = 24
R_ARM_BASE_PREL = 25
R_ARM_PLT32 = 27
R_ARM_CALL = 28
R_ARM_JUMP24 = 29
R_ARM_V4BX = 40
BRANCHES = {R_ARM_PC24, R_ARM_PLT32, R_ARM_CALL, R_ARM_JUMP24}
POSITION_INDEPENDENT = BRANCHES | {R_ARM_REL32, R_ARM_GOTOFF32, R_ARM_BASE_PREL, R_ARM_V4BX}
NAMES = {2: "R_ARM_ABS32", 26: "R_ARM_GOT_BREL", 95: "R_ARM_GOT_ABS", 96: "R_ARM_GOT_PREL",
         97: "R_ARM_GOT_BREL12"}


class CheckError(Exception):
    pass


class Elf:
    def __init__(self, data):
        if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise CheckError("not a 32-bit little-endian ELF file")
        self.data = data
        shoff, = struct.unpack_from("<I", data, 0x20)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x2e)
        self.sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize)
                         for i in range(shnum)]
        self.functions = []  # (start, end, name)
        self.relocations = []  # (address, type, symbol name)
        self._read_symbols()
        self._read_relocations()

    def _symbols(self, index):
        _, _, _, _, offset, size, link, _, _, entsize = self.sections[index]
        strings = self.sections[link][4]
        for at in range(offset, offset + size, entsize):
            name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.data, at)
            end = self.data.index(b"\0", strings + name)
            yield self.data[strings + name:end].decode(), value, size, info, shndx

    def _read_symbols(self):
        for index, section in enumerate(self.sections):
            if section[1] == SHT_SYMTAB:
                self.symtab = list(self._symbols(index))
                for name, value, size, info, _ in self.symtab:
                    if info & 0xf == STT_FUNC and size:
                        start = value & ~1
                        self.functions.append((start, start + size, name))
                return
        raise CheckError("the ELF has no symbol table")

    def _read_relocations(self):
        for _, kind, _, _, offset, size, _, info, _, entsize in self.sections:
            if kind != SHT_REL or not self.sections[info][2] & SHF_EXECINSTR:
                continue
            for at in range(offset, offset + size, entsize):
                address, rinfo = struct.unpack_from("<II", self.data, at)
                self.relocations.append((address, rinfo & 0xff, self.symtab[rinfo >> 8][0]))
        if not self.relocations:
            raise CheckError("the ELF keeps no relocations: link it with --emit-relocs")

    def word_at(self, address):
        for _, kind, flags, addr, offset, size, _, _, _, _ in self.sections:
            if flags & SHF_ALLOC and kind != SHT_NOBITS and addr <= address < addr + size:
                return struct.unpack_from("<I", self.data, offset + address - addr)[0]
        raise CheckError(f"no file contents at {address:#x}")

    def function_at(self, address):
        for start, end, name in self.functions:
            if start <= address < end:
                return start, end, name
        return None

    def function_named(self, name):
        for function in self.functions:
            if function[2] == name:
                return function
        raise CheckError(f"no function {name} in the ELF")


def branch_target(address, instruction):
    offset = (instruction & 0xffffff) << 2
    if offset & 0x2000000:
        offset -= 0x4000000
    if instruction >> 28 == 0xf:  # BLX immediate: H bit selects the halfword
        offset += (instruction >> 23) & 2
    return address + 8 + offset


def check(elf, roots):
    """Returns the names of every function reached from roots."""
    pending = [(elf.function_named(root), [root]) for root in roots]
    reached = {}
    while pending:
        (start, end, name), path = pending.pop()
        if name in reached:
            continue
        reached[name] = path
        for address, kind, symbol in elf.relocations:
            if not start <= address < end:
                continue
            where = " -> ".join(path)
            if kind not in POSITION_INDEPENDENT:
                label = NAMES.get(kind, f"relocation type {kind}")
                raise CheckError(f"{where}: {label} against {symbol or '?'} at {address:#x}: "
                                 "this code runs before the GOT is rebased")
            if kind in BRANCHES:
                target = branch_target(address, elf.word_at(address))
                callee = elf.function_at(target)
                if callee is None:
                    raise CheckError(f"{where}: call at {address:#x} to {target:#x}, "
                                     "which lies in no sized function")
                pending.append((callee, path + [callee[2]]))
    return reached


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("elf")
    parser.add_argument("roots", nargs="+")
    parser.add_argument("--stamp", help="file to write when the check passes")
    args = parser.parse_args()
    try:
        with open(args.elf, "rb") as f:
            elf = Elf(f.read())
        check(elf, args.roots)
    except CheckError as error:
        print(f"{args.elf}: {error}", file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
