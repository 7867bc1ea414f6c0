"""Reads what the tests need from a 32-bit little-endian ARM ELF file:
section contents by address and symbol values by name."""

import struct


class ElfFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        (shoff,) = struct.unpack_from("<I", self.data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 0x2E)
        self.sections = []
        for i in range(shnum):
            fields = struct.unpack_from("<IIIIIIIIII", self.data, shoff + i * shentsize)
            self.sections.append(dict(zip(
                ("name", "type", "flags", "addr", "offset", "size", "link", "info",
                 "addralign", "entsize"), fields)))
        names = self.sections[shstrndx]
        for section in self.sections:
            section["name"] = self._string(names, section["name"])
        self.symbols = {}
        for section in self.sections:
            if section["type"] == 2:  # SHT_SYMTAB
                self._read_symbols(section)

    def _string(self, table, offset):
        start = table["offset"] + offset
        return self.data[start:self.data.index(b"\0", start)].decode()

    def _read_symbols(self, table):
        strings = self.sections[table["link"]]
        for offset in range(table["offset"], table["offset"] + table["size"], 16):
            name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.data, offset)
            kind = info & 0xF
            # Sections, files and assembler constants (absolute) are no places.
            if name == 0 or kind in (3, 4) or shndx == 0xFFF1:
                continue
            label = self._string(strings, name)
            # Mapping symbols ($a, $d) mark code and data, they are no names.
            if label.startswith("$"):
                continue
            self.symbols.setdefault(label, value)

    def symbol(self, name):
        if name not in self.symbols:
            raise KeyError(f"symbol {name} is not in the ELF file")
        return self.symbols[name]

    def names_at(self, address):
        return sorted(n for n, v in self.symbols.items() if v == address)

    def section(self, name):
        for section in self.sections:
            if section["name"] == name:
                return section
        raise KeyError(f"section {name} is not in the ELF file")

    def read(self, address, size):
        """Bytes at a link address, from the allocated section holding them."""
        for section in self.sections:
            if (section["flags"] & 2 and section["type"] == 1  # SHF_ALLOC, PROGBITS
                    and section["addr"] <= address
                    and address + size <= section["addr"] + section["size"]):
                start = section["offset"] + address - section["addr"]
                return self.data[start:start + size]
        raise ValueError(f"no section holds {size} bytes at {address:#x}")

    def words(self, address, count):
        return list(struct.unpack(f"<{count}I", self.read(address, 4 * count)))
