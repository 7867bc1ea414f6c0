"""The instruction counter (instruction_count_plugin.cpp, a QEMU plugin):
how to build it and hand it its marks, what it saw during one boot (the
marks that were hit, and per phase the count of every instruction address)
and whose code that was, attributed to the objects of the linked program
that lies there."""
from __future__ import annotations

import bisect
import dataclasses
import os
import pathlib
import re
import subprocess
import sys
from typing import Optional

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "layout"))
from elf_image import ElfFile  # noqa: E402  (the layout test's ELF reader)


STT_FUNC = 2
PLUGIN_SOURCES = [pathlib.Path(__file__).resolve().parent / name
                  for name in ("instruction_count_plugin.cpp", "qemu_plugin_api.h")]


class ProfileError(Exception):
    """The counts cannot be read or do not fit the program they claim to be."""


def build_plugin(output: pathlib.Path) -> None:
    """Compiles the counter for the host's QEMU, unless it is up to date."""
    if output.exists() and output.stat().st_mtime >= max(p.stat().st_mtime
                                                          for p in PLUGIN_SOURCES):
        return
    repo = PLUGIN_SOURCES[0].parent.parent
    subprocess.run([os.environ.get("CXX", "c++"), "-std=c++17", "-O2", "-Wall", "-Wextra",
                    "-shared", "-fPIC", f"-I{repo}", str(PLUGIN_SOURCES[0]), "-o", str(output)],
                   check=True)


def plugin_option(plugin: pathlib.Path, marks: list[str], out: pathlib.Path) -> list[str]:
    """QEMU's arguments that load the counter with its marks, in boot order,
    and the file it writes."""
    arguments = ",".join([str(plugin), *(f"mark={m}" for m in marks), f"out={out}"])
    return ["-plugin", arguments]


@dataclasses.dataclass(frozen=True)
class Profile:
    marks: list[int]                        # where each mark was hit, in order
    phases: list[dict[tuple[int, int], int]]  # (address, word) -> count

    @classmethod
    def read(cls, path: pathlib.Path) -> Profile:
        marks, phases = [], []
        for number, line in enumerate(path.read_text().splitlines(), 1):
            fields = line.split()
            if fields[:1] == ["mark"] and len(fields) == 3:
                marks.append(int(fields[2], 16))
            elif fields[:1] == ["phase"] and len(fields) == 2:
                phases.append({})
            elif len(fields) == 3 and phases:
                address, word, count = (int(f, 16) for f in fields)
                key = (address, word)
                phases[-1][key] = phases[-1].get(key, 0) + count
            else:
                raise ProfileError(f"{path}:{number}: not a line of the instruction counter")
        return cls(marks, phases)

    def total(self, phase: int) -> int:
        return sum(self.phases[phase].values())


@dataclasses.dataclass(frozen=True)
class Piece:
    start: int          # link address
    end: int
    directory: str      # the source directory of its object: boot, uefi, deps...
    source: str         # the object's source file name


def map_pieces(map_path: pathlib.Path) -> list[Piece]:
    """The code sections of a linker map, with the object each came from."""
    pieces = []
    # " .text.name  0xADDR  0xSIZE object", the name alone on the line
    # before when it is long.
    pattern = re.compile(r"^ (\.text\S*|\.head)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$",
                         re.MULTILINE)
    text = map_path.read_text()
    # What --gc-sections dropped is listed first, at address 0.
    text = text[text.find("Linker script and memory map"):]
    text = re.sub(r"^( \.(?:text|head)\S*)\n\s+", r"\1 ", text, flags=re.MULTILINE)
    for match in pattern.finditer(text):
        start, size = int(match.group(2), 16), int(match.group(3), 16)
        path = pathlib.PurePosixPath(match.group(4))
        if size and not path.is_absolute():
            source = re.sub(r"\.o(bj)?$", "", path.name)
            pieces.append(Piece(start, start + size, path.parts[0], source))
    return sorted(pieces, key=lambda p: p.start)


class Program:
    """A linked program (the image or the reference decoder): its code, its
    objects and its symbols, at link addresses."""

    def __init__(self, elf_path: pathlib.Path, map_path: Optional[pathlib.Path] = None):
        self.elf = ElfFile.read(elf_path)
        self.pieces = map_pieces(map_path) if map_path else []
        self._starts = [p.start for p in self.pieces]

    def address(self, symbol: str) -> int:
        return self.elf.address(symbol)

    def word(self, address: int) -> int:
        return self.elf.word(address)

    def piece(self, address: int) -> Optional[Piece]:
        """The code section that holds a link address."""
        i = bisect.bisect_right(self._starts, address) - 1
        if i >= 0 and address < self.pieces[i].end:
            return self.pieces[i]
        return None

    def return_from_only_call(self, callee: str) -> int:
        """The address behind the one A32 branch-with-link to a routine in the
        program's functions: where the caller resumes once the routine is
        done. Only code is searched: a word of data (the payload) may look
        like such a branch."""
        target = self.address(callee)
        sites = set()  # a function may have more than one name
        for function in self.elf.symbols:
            if function.type != STT_FUNC or function.size == 0:
                continue
            for site in range(function.value & ~3, function.value + function.size - 3, 4):
                word = self.word(site)
                if word & 0x0F000000 != 0x0B000000 or word >> 28 == 0xF:
                    continue
                displacement = (word & 0xFFFFFF) - ((word & 0x800000) << 1)
                if site + 8 + 4 * displacement == target:
                    sites.add(site)
        if len(sites) != 1:
            raise ProfileError(f"{self.elf.name}: {callee} is called from {len(sites)} places, "
                               f"expected one")
        return sites.pop() + 4


def attribute(counts: dict[tuple[int, int], int], program: Program, bases: list[int],
              size: int) -> tuple[dict[int, int], int]:
    """Splits one phase's counts into those of the program's code, by link
    address, wherever one of its copies ran (bases: run-time address of its
    link address 0), and the rest. Every counted word must be the program's
    own word at that place, or a base is wrong."""
    own: dict[int, int] = {}
    rest = 0
    for (address, word), count in counts.items():
        for base in bases:
            if base <= address < base + size:
                link = address - base
                if program.word(link) != word:
                    raise ProfileError(f"instruction {word:#010x} ran at {address:#x}, but the "
                                       f"program holds {program.word(link):#010x} there")
                own[link] = own.get(link, 0) + count
                break
        else:
            rest += count
    return own, rest
