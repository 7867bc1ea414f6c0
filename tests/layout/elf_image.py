"""A small reader of 32-bit little-endian ARM ELF files: sections, symbols
and relocations, enough to check a linked image or pick code out of an
object file. Standard library only."""
import struct
from dataclasses import dataclass

SHT_SYMTAB = 2
SHT_RELA = 4
SHT_NOBITS = 8
SHT_REL = 9
SHF_ALLOC = 0x2
SHN_UNDEF = 0
SHN_ABS = 0xFFF1
ET_REL = 1
ET_EXEC = 2

# Relocation kinds whose result is an absolute address: a word or field
# patched with one must move when the image does.
ABSOLUTE_RELOCATIONS = {
    2: "R_ARM_ABS32",
    5: "R_ARM_ABS16",
    6: "R_ARM_ABS12",
    7: "R_ARM_THM_ABS5",
    8: "R_ARM_ABS8",
    21: "R_ARM_GLOB_DAT",
    22: "R_ARM_JUMP_SLOT",
    23: "R_ARM_RELATIVE",
    31: "R_ARM_BASE_ABS",
    38: "R_ARM_TARGET1",
    43: "R_ARM_MOVW_ABS_NC",
    44: "R_ARM_MOVT_ABS",
    47: "R_ARM_THM_MOVW_ABS_NC",
    48: "R_ARM_THM_MOVT_ABS",
    55: "R_ARM_ABS32_NOI",
    95: "R_ARM_GOT_ABS",
    132: "R_ARM_THM_ALU_ABS_G0_NC",
    133: "R_ARM_THM_ALU_ABS_G1_NC",
    134: "R_ARM_THM_ALU_ABS_G2_NC",
    135: "R_ARM_THM_ALU_ABS_G3",
}
# A word holding the offset of a symbol's GOT slot from the GOT origin.
R_ARM_GOT_BREL = 26
# A word holding the distance from itself to a symbol's GOT slot.
R_ARM_GOT_PREL = 96


class ElfError(Exception):
    pass


@dataclass(frozen=True)
class Section:
    index: int
    name: str
    type: int
    flags: int
    addr: int
    offset: int
    size: int
    link: int
    info: int
    entsize: int

    @property
    def allocated(self) -> bool:
        return bool(self.flags & SHF_ALLOC)

    @property
    def end(self) -> int:
        return self.addr + self.size


@dataclass(frozen=True)
class Symbol:
    name: str
    value: int
    size: int
    bind: int
    type: int
    shndx: int

    @property
    def absolute(self) -> bool:
        return self.shndx == SHN_ABS


@dataclass(frozen=True)
class Relocation:
    # The section the relocation patches, where, how and against what.
    section: Section
    offset: int
    type: int
    symbol: Symbol
    addend: int | None

    @property
    def type_name(self) -> str:
        return ABSOLUTE_RELOCATIONS.get(self.type, f"type {self.type}")


class ElfFile:
    def __init__(self, data: bytes, name: str = "ELF file"):
        self.data = data
        self.name = name
        if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise ElfError(f"{name}: not a 32-bit little-endian ELF file")
        (self.type, machine, _, self.entry, _, shoff, _, _, _, _, shentsize, shnum,
         shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", data, 16)
        if machine != 40:
            raise ElfError(f"{name}: not an ARM ELF file")
        raw = [struct.unpack_from("<10I", data, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx] if shnum else None
        self.sections = [
            Section(i, self._string(names[4], r[0]), r[1], r[2], r[3], r[4], r[5], r[6], r[7],
                    r[9])
            for i, r in enumerate(raw)]
        self.symbols = self._read_symbols()
        self._by_name = {}
        for symbol in self.symbols:
            # Globals win over locals of the same name.
            if symbol.name and (symbol.name not in self._by_name or symbol.bind != 0):
                self._by_name[symbol.name] = symbol

    @classmethod
    def read(cls, path) -> "ElfFile":
        with open(path, "rb") as f:
            return cls(f.read(), str(path))

    def _string(self, table_offset: int, index: int) -> str:
        end = self.data.index(b"\0", table_offset + index)
        return self.data[table_offset + index:end].decode()

    def _read_symbols(self) -> list[Symbol]:
        tables = [s for s in self.sections if s.type == SHT_SYMTAB]
        if not tables:
            return []
        table = tables[0]
        strings = self.sections[table.link].offset
        symbols = []
        for i in range(table.size // 16):
            name, value, size, info, _, shndx = struct.unpack_from(
                "<IIIBBH", self.data, table.offset + i * 16)
            symbols.append(Symbol(self._string(strings, name), value, size, info >> 4,
                                  info & 0xF, shndx))
        return symbols

    def section(self, name: str) -> Section:
        for section in self.sections:
            if section.name == name:
                return section
        raise ElfError(f"{self.name}: no section {name}")

    def has_symbol(self, name: str) -> bool:
        return name in self._by_name

    def symbol(self, name: str) -> Symbol:
        try:
            return self._by_name[name]
        except KeyError:
            raise ElfError(f"{self.name}: no symbol {name}") from None

    def address(self, name: str) -> int:
        return self.symbol(name).value

    def section_data(self, section: Section) -> bytes:
        if section.type == SHT_NOBITS:
            return bytes(section.size)
        return self.data[section.offset:section.offset + section.size]

    def section_of(self, address: int) -> Section | None:
        """The allocated section that holds the byte at a link address."""
        for section in self.sections:
            if section.allocated and section.addr <= address < section.end:
                return section
        return None

    def word(self, address: int) -> int:
        """The 32-bit word at a link address, as the linked file holds it."""
        section = self.section_of(address)
        if section is None or section.type == SHT_NOBITS:
            raise ElfError(f"{self.name}: no initialised data at {address:#x}")
        return struct.unpack_from("<I", self.data, section.offset + address - section.addr)[0]

    def words(self, address: int, count: int) -> list[int]:
        """`count` words from a link address, all in one section."""
        section = self.section_of(address)
        if (section is None or section.type == SHT_NOBITS
                or address + 4 * count > section.end):
            raise ElfError(f"{self.name}: no {count} words of data at {address:#x}")
        return list(struct.unpack_from(f"<{count}I", self.data,
                                       section.offset + address - section.addr))

    def names_at(self, address: int) -> list[str]:
        """Names of the code or data symbols at a link address."""
        return sorted({s.name for s in self.symbols
                       if s.value == address and s.name and not s.absolute
                       and s.type not in (3, 4) and not s.name.startswith("$")})

    def relocations(self) -> list[Relocation]:
        result = []
        for rel in self.sections:
            if rel.type not in (SHT_REL, SHT_RELA):
                continue
            target = self.sections[rel.info]
            entry = 12 if rel.type == SHT_RELA else 8
            for i in range(rel.size // entry):
                offset, info = struct.unpack_from("<II", self.data, rel.offset + i * entry)
                addend = None
                if rel.type == SHT_RELA:
                    addend = struct.unpack_from("<i", self.data, rel.offset + i * entry + 8)[0]
                result.append(Relocation(target, offset, info & 0xFF, self.symbols[info >> 8],
                                         addend))
        return result
