"""The UEFI loader reaches its data pc-relative only. The firmware loads the
image anywhere without relocating it, and nothing rebases the global-offset
table before the loader runs, so one GOT access from its code would read a
link-time address: the very first HandleProtocol call would get a wrong
GUID pointer.

VARKO_IMAGE_ELF is the image's ELF (linked with --emit-relocs) and
VARKO_IMAGE_MAP the link map, which tells which code is the loader's."""
import os
import re
import unittest

from elf_image import R_ARM_GOT_BREL, R_ARM_GOT_PREL, ElfFile

R_ARM_GOT_ABS = 95
R_ARM_GOT_BREL12 = 98
GOT_SLOT_RELOCATIONS = {R_ARM_GOT_BREL, R_ARM_GOT_ABS, R_ARM_GOT_PREL, R_ARM_GOT_BREL12}
LOADER_OBJECTS = re.compile(r"(^|/)uefi/")
# An input section in the map: its name, then (on the same line or the
# next) address, size and the object it came from.
INPUT_SECTION = re.compile(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S+)$", re.MULTILINE)


def loader_code_ranges(map_text: str) -> list[range]:
    ranges = []
    for match in INPUT_SECTION.finditer(map_text):
        name, address, size, origin = match.groups()
        if name.startswith(".text") and LOADER_OBJECTS.search(origin) and int(size, 16):
            start = int(address, 16)
            ranges.append(range(start, start + int(size, 16)))
    return ranges


class UefiLoaderDataAccessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.elf = ElfFile.read(os.environ["VARKO_IMAGE_ELF"])
        with open(os.environ["VARKO_IMAGE_MAP"]) as f:
            cls.code = loader_code_ranges(f.read())

    def test_the_map_shows_the_loaders_code(self):
        entry = self.elf.address("uefi_image_entry")
        self.assertTrue(any(entry in r for r in self.code),
                        "uefi_image_entry lies in no code section of the loader's objects")

    def test_no_got_access_from_the_loaders_code(self):
        relocations = [r for r in self.elf.relocations() if r.section.allocated]
        self.assertTrue(relocations, "no relocations kept: link with --emit-relocs")
        for r in relocations:
            if r.type in GOT_SLOT_RELOCATIONS and any(r.offset in c for c in self.code):
                self.fail(f"the UEFI loader reaches {r.symbol.name} through the GOT at "
                          f"{r.offset:#x}: declare it with hidden visibility and internal "
                          "or non-inline linkage")


if __name__ == "__main__":
    unittest.main()
