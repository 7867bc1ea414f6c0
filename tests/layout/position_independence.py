"""Finds what would stop the image from running at any address: an
absolute relocation that nothing but a loader could apply.

The image is linked with --emit-relocs, so every relocation the linker
applied is still listed. Absolute ones are allowed only where the image
expects them: against absolute symbols (the header and size-table values,
constants of the linker script), on the GOT (the entry code rebases it),
and on the position-table words that hold link-time addresses by design
(the entry code subtracts the load offset from them)."""
from elf_image import ABSOLUTE_RELOCATIONS, ElfFile, Relocation

# position_table's words 0-4 hold link-time addresses.
POSITION_TABLE_LINK_WORDS = 5


def stray_absolute_relocations(elf: ElfFile) -> list[Relocation]:
    got = range(elf.address("__got_start"), elf.address("__got_end"))
    table = elf.address("position_table")
    link_words = range(table, table + 4 * POSITION_TABLE_LINK_WORDS)
    return [
        r for r in elf.relocations()
        if r.section.allocated and r.type in ABSOLUTE_RELOCATIONS
        and not r.symbol.absolute and r.offset not in got and r.offset not in link_words
    ]


def describe(relocation: Relocation, elf: ElfFile) -> str:
    symbol = relocation.symbol.name or elf.sections[relocation.symbol.shndx].name
    return (f"{relocation.type_name} at {relocation.offset:#x} in {relocation.section.name} "
            f"against {symbol}")
