"""Checks the built image against its ELF: every header field the formats
fix, every value that follows from the code and the payload, and the
invariants that boot loaders, UEFI firmware and the entry code rely on.

The files come from the environment: VARKO_IMAGE (the raw image),
VARKO_IMAGE_ELF (its ELF, linked with --emit-relocs) and
VARKO_PAYLOAD_INPUT (the kernel packed into it)."""
import binascii
import lzma
import os
import struct
import unittest

from elf_image import R_ARM_GOT_BREL, R_ARM_GOT_PREL, SHT_NOBITS, ElfFile
from fixed_numbers import (BOOT_STACK_SIZE, EARLY_CACHE_HEADROOM, HYP_VECTOR_ALIGNMENT,
                           KERNEL_TEXT_OFFSET, SCRATCH_HEAP_SIZE)
from position_independence import describe, stray_absolute_relocations

# Fixed by the formats and by the boot protocol.
EOR_R5_MZ = 0xE2255A4D
A32_MOV_R0_R0 = 0xE1A00000
A32_NOP = 0xE320F000
BRANCH_TO_0x1000_FROM_0x20 = 0xEA0003F6
BOOT_MAGIC = 0x016F2818
ENDIAN_FLAG = 0x04030201
SIZE_TABLE_MARKER = 0x45454545
PE_HEADER_OFFSET = 0x40
PE_MACHINE_ARM = 0x01C2
PE_CHARACTERISTICS = 0x0306
PE32_MAGIC = 0x010B
PE_SUBSYSTEM_EFI_APPLICATION = 10
PE_DATA_DIRECTORIES = 6
OPTIONAL_HEADER_SIZE = 0x90
SECTION_TABLE_OFFSET = 0xE8
SECTION_HEADER_SIZE = 40
PE_SCN_TEXT = 0x60000020
PE_SCN_DATA = 0xC0000040
SECTION_ALIGNMENT = 0x1000
FILE_ALIGNMENT = 0x200
HEADERS_END = 0x140
SIZE_TABLE_TAG = 0x5A534C4B
SIZE_RECORD_WORDS = 6
HYP_VECTOR_TABLES = ("hyp_handler_vectors", "kernel_entry_hyp_vectors")
XZ_STREAM_MAGIC = b"\xfd7zXZ\x00"
XZ_FOOTER_MAGIC = b"YZ"
XZ_FLAGS_CRC32 = b"\x00\x01"
XZ_FILTER_ARM = 0x07
XZ_FILTER_LZMA2 = 0x21
XZ_MAX_DICTIONARY_BYTE = 0x27
# BSS opens with these words, in this order (the crc32 table is 256 words).
BSS_OPENING = (("heap_end", 4), ("heap_start", 4), ("output_address", 4), ("machine_type", 4),
               ("crc32_table", 1024), ("heap_live_count", 4), ("heap_next", 4))


def align_up(value: int, alignment: int) -> int:
    return (value + alignment - 1) // alignment * alignment


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.environ["VARKO_IMAGE"], "rb") as f:
            cls.image = f.read()
        cls.elf = ElfFile.read(os.environ["VARKO_IMAGE_ELF"])
        cls.text = cls.elf.section(".text")
        cls.data = cls.elf.section(".data")
        cls.bss = cls.elf.section(".bss")
        cls.heap_end = cls.elf.address("scratch_heap") + SCRATCH_HEAP_SIZE

    def u32(self, offset: int) -> int:
        return struct.unpack_from("<I", self.image, offset)[0]

    def check_fields(self, fields):
        """fields: (name, file offset, struct format, expected value)."""
        for name, offset, fmt, expected in fields:
            with self.subTest(field=name, offset=hex(offset)):
                actual = struct.unpack_from("<" + fmt, self.image, offset)[0]
                self.assertEqual(actual, expected, f"{name}: {actual:#x} != {expected:#x}"
                                 if isinstance(actual, int) else name)


class HeaderTest(ImageTest):
    def test_prologue_is_an_mz_stub_that_branches_to_boot_entry(self):
        self.assertEqual(self.image[:2], b"MZ")
        self.assertEqual(self.elf.address("boot_entry"), self.text.addr)
        self.assertEqual(self.text.addr, SECTION_ALIGNMENT)
        self.check_fields(
            [("eor r5", 0, "I", EOR_R5_MZ), ("eor r5 again", 4, "I", EOR_R5_MZ)]
            + [(f"no-op {i}", 8 + 4 * i, "I", A32_MOV_R0_R0) for i in range(6)]
            + [("branch to boot_entry", 0x20, "I", BRANCH_TO_0x1000_FROM_0x20)])

    def test_boot_header(self):
        self.check_fields([
            ("boot_magic", 0x24, "I", BOOT_MAGIC),
            ("image_start_address", 0x28, "I", 0),
            ("image_end_address", 0x2C, "I", len(self.image)),
            ("endian_flag", 0x30, "I", ENDIAN_FLAG),
            ("size_table_marker", 0x34, "I", SIZE_TABLE_MARKER),
            ("size_table_offset", 0x38, "I", self.elf.address("image_size_table")),
            ("e_lfanew", 0x3C, "I", PE_HEADER_OFFSET),
        ])

    def test_pe_file_and_optional_header(self):
        data_virtual_size = self.heap_end - self.data.addr
        self.assertEqual(self.image[0x40:0x44], b"PE\0\0")
        self.check_fields([
            ("Machine", 0x44, "H", PE_MACHINE_ARM),
            ("NumberOfSections", 0x46, "H", 2),
            ("TimeDateStamp", 0x48, "I", 0),
            ("PointerToSymbolTable", 0x4C, "I", 0),
            ("NumberOfSymbols", 0x50, "I", 0),
            ("SizeOfOptionalHeader", 0x54, "H", OPTIONAL_HEADER_SIZE),
            ("Characteristics", 0x56, "H", PE_CHARACTERISTICS),
            ("Magic", 0x58, "H", PE32_MAGIC),
            ("MajorLinkerVersion", 0x5A, "B", 0x02),
            ("MinorLinkerVersion", 0x5B, "B", 0x14),
            ("SizeOfCode", 0x5C, "I", self.text.size),
            ("SizeOfInitializedData", 0x60, "I", data_virtual_size),
            ("SizeOfUninitializedData", 0x64, "I", 0),
            ("AddressOfEntryPoint", 0x68, "I", self.elf.address("uefi_image_entry")),
            ("BaseOfCode", 0x6C, "I", self.text.addr),
            ("BaseOfData", 0x70, "I", self.data.addr),
            ("ImageBase", 0x74, "I", 0),
            ("SectionAlignment", 0x78, "I", SECTION_ALIGNMENT),
            ("FileAlignment", 0x7C, "I", FILE_ALIGNMENT),
            ("MajorOperatingSystemVersion", 0x80, "H", 0),
            ("MinorOperatingSystemVersion", 0x82, "H", 0),
            ("MajorImageVersion", 0x84, "H", 3),
            ("MinorImageVersion", 0x86, "H", 0),
            ("MajorSubsystemVersion", 0x88, "H", 0),
            ("MinorSubsystemVersion", 0x8A, "H", 0),
            ("Win32VersionValue", 0x8C, "I", 0),
            # The firmware must reserve the scratch heap too, and refuses a
            # size that is not a multiple of the section alignment.
            ("SizeOfImage", 0x90, "I", align_up(self.heap_end, SECTION_ALIGNMENT)),
            ("SizeOfHeaders", 0x94, "I", self.text.addr),
            ("CheckSum", 0x98, "I", 0),
            ("Subsystem", 0x9C, "H", PE_SUBSYSTEM_EFI_APPLICATION),
            ("DllCharacteristics", 0x9E, "H", 0),
            ("SizeOfStackReserve", 0xA0, "I", 0),
            ("SizeOfStackCommit", 0xA4, "I", 0),
            ("SizeOfHeapReserve", 0xA8, "I", 0),
            ("SizeOfHeapCommit", 0xAC, "I", 0),
            ("LoaderFlags", 0xB0, "I", 0),
            ("NumberOfRvaAndSizes", 0xB4, "I", PE_DATA_DIRECTORIES),
        ])
        self.assertEqual(0x58 + OPTIONAL_HEADER_SIZE, SECTION_TABLE_OFFSET)
        self.assertEqual(self.image[0xB8:SECTION_TABLE_OFFSET], bytes(8 * PE_DATA_DIRECTORIES),
                         "data directories must all be empty: no imports, no relocations")

    def test_section_table(self):
        # name, VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData,
        # Characteristics
        expected = [
            (b".text\0\0\0", self.text.size, self.text.addr, self.text.size, self.text.addr,
             PE_SCN_TEXT),
            (b".data\0\0\0", self.heap_end - self.data.addr, self.data.addr, self.data.size,
             self.data.addr, PE_SCN_DATA),
        ]
        for i, want in enumerate(expected):
            offset = SECTION_TABLE_OFFSET + i * SECTION_HEADER_SIZE
            with self.subTest(section=want[0]):
                fields = struct.unpack_from("<8s6I2HI", self.image, offset)
                name, vsize, vaddr, raw_size, raw_pointer = fields[:5]
                self.assertEqual((name, vsize, vaddr, raw_size, raw_pointer, fields[9]), want)
                self.assertEqual(fields[5:9], (0, 0, 0, 0), "relocations and line numbers")
                self.assertEqual(vaddr % SECTION_ALIGNMENT, 0)
                self.assertEqual(raw_size % FILE_ALIGNMENT, 0)
                self.assertLessEqual(raw_pointer + raw_size, len(self.image),
                                     "the firmware refuses a file shorter than its sections")
        self.assertEqual(self.text.end, self.data.addr, ".data must follow .text directly")

    def test_headers_end_in_two_no_ops_then_zeros(self):
        self.assertEqual(SECTION_TABLE_OFFSET + 2 * SECTION_HEADER_SIZE, HEADERS_END - 8)
        self.check_fields([("no-op 1", HEADERS_END - 8, "I", A32_NOP),
                           ("no-op 2", HEADERS_END - 4, "I", A32_NOP)])
        self.assertEqual(self.image[HEADERS_END:self.text.addr],
                         bytes(self.text.addr - HEADERS_END))


class SizeTableTest(ImageTest):
    def test_one_record_then_end_of_list(self):
        table = self.elf.address("image_size_table")
        self.assertEqual(table % 4, 0)
        self.assertTrue(self.text.addr <= table < self.text.end, "the size table lies in .text")
        bss_size = self.elf.address("__bss_end") - self.bss.addr
        self.check_fields([
            ("size_record_length", table, "I", SIZE_RECORD_WORDS),
            ("size_table_tag", table + 4, "I", SIZE_TABLE_TAG),
            ("size_word_offset", table + 8, "I", self.elf.address("decompressed_size_word")),
            # RAM the image needs above its file: BSS, boot stack, heap.
            ("size_table_word_3", table + 12, "I",
             bss_size + BOOT_STACK_SIZE + SCRATCH_HEAP_SIZE),
            ("text_offset", table + 16, "I", KERNEL_TEXT_OFFSET),
            ("scratch_heap_size", table + 20, "I", SCRATCH_HEAP_SIZE),
            ("end of list", table + 24, "I", 0),
        ])
        self.assertEqual(self.u32(table + 12), self.heap_end - len(self.image))


class PayloadTest(ImageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        start = cls.elf.address("kernel_payload")
        cls.size_word_at = cls.elf.address("decompressed_size_word")
        cls.stream = cls.image[start:cls.size_word_at]
        cls.size_word = cls.image[cls.size_word_at:cls.size_word_at + 4]

    def test_stream_header_and_filters(self):
        self.assertEqual(self.stream[:6], XZ_STREAM_MAGIC)
        self.assertEqual(self.stream[6:8], XZ_FLAGS_CRC32)
        self.assertEqual(self.stream[8:12], struct.pack("<I", binascii.crc32(XZ_FLAGS_CRC32)))
        block = self.stream[12:]
        self.assertEqual(block[1], 0x01, "two filters, no compressed or uncompressed size")
        self.assertEqual((block[2], block[3]), (XZ_FILTER_ARM, 0), "ARM filter, no properties")
        self.assertEqual((block[4], block[5]), (XZ_FILTER_LZMA2, 1), "then LZMA2")
        self.assertLessEqual(block[6], XZ_MAX_DICTIONARY_BYTE)

    def test_size_word_follows_the_stream_footer_directly(self):
        self.assertEqual(self.stream[-2:], XZ_FOOTER_MAGIC)
        self.assertEqual(self.stream[-4:-2], XZ_FLAGS_CRC32)
        self.assertEqual(self.elf.address("kernel_payload_end"), self.size_word_at + 4,
                         "the unpacker's input must end with the size word")

    def test_payload_unpacks_to_the_kernel_and_its_size_word(self):
        decoder = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
        kernel = decoder.decompress(self.stream + self.size_word)
        self.assertTrue(decoder.eof)
        self.assertEqual(decoder.unused_data, self.size_word, "the stream ends at the size word")
        self.assertEqual(struct.unpack("<I", self.size_word)[0], len(kernel))
        with open(os.environ["VARKO_PAYLOAD_INPUT"], "rb") as f:
            self.assertTrue(kernel == f.read(), "the payload is not the kernel it was built from")


class FootprintTest(ImageTest):
    def test_file_offsets_equal_link_addresses(self):
        for section in self.elf.sections:
            if section.allocated and section.type != SHT_NOBITS and section.size:
                with self.subTest(section=section.name):
                    self.assertTrue(
                        self.image[section.addr:section.end] == self.elf.section_data(section),
                        f"{section.name} is not at file offset {section.addr:#x}")

    def test_file_ends_where_bss_starts(self):
        ends = {
            "file size": len(self.image),
            "image_end_address": self.u32(0x2C),
            "end of .data": self.data.end,
            "BSS start": self.bss.addr,
            "__bss_start": self.elf.address("__bss_start"),
        }
        self.assertEqual(len(set(ends.values())), 1, ends)
        self.assertEqual(self.data.addr % SECTION_ALIGNMENT, 0)
        self.assertEqual(self.data.size % FILE_ALIGNMENT, 0)

    def test_bss_then_boot_stack_then_scratch_heap(self):
        bss_end = self.elf.address("__bss_end")
        stack_top = self.elf.address("boot_stack_top")
        self.assertEqual(stack_top, bss_end + BOOT_STACK_SIZE)
        self.assertEqual(stack_top % 8, 0, "the procedure-call standard needs sp 8-byte aligned")
        self.assertEqual(self.elf.address("scratch_heap"), stack_top)
        self.assertEqual(self.bss.end, self.heap_end, "nothing may lie beyond the scratch heap")
        for symbol in self.elf.symbols:
            if symbol.shndx == self.bss.index and symbol.type == 1:  # objects
                with self.subTest(symbol=symbol.name):
                    self.assertLessEqual(symbol.value + symbol.size, bss_end,
                                         "a BSS object overlaps the boot stack")

    def test_bss_opens_with_the_unpacker_words_in_order(self):
        address = self.bss.addr
        for name, size in BSS_OPENING:
            with self.subTest(symbol=name):
                self.assertEqual(self.elf.address(name), address)
                self.assertEqual(self.elf.symbol(name).size, size)
            address += size

    def test_hyp_vector_tables_on_32_byte_boundaries(self):
        present = [n for n in HYP_VECTOR_TABLES if self.elf.has_symbol(n)]
        for name in present:
            with self.subTest(table=name):
                self.assertEqual(self.elf.address(name) % HYP_VECTOR_ALIGNMENT, 0)
        if not present:
            self.skipTest("the image has no HYP vector tables yet")


class GlobalOffsetTableTest(ImageTest):
    def got_uses(self):
        """(slot address, symbol) for every GOT access the code makes. The
        linker measures GOT_BREL offsets from the start of the GOT it built,
        which the linker script places at __got_start."""
        origin = self.elf.address("__got_start")
        uses = []
        for r in self.elf.relocations():
            if r.section.allocated and r.type == R_ARM_GOT_BREL:
                uses.append(((origin + self.elf.word(r.offset)) & 0xFFFFFFFF, r.symbol))
            elif r.section.allocated and r.type == R_ARM_GOT_PREL:
                uses.append(((r.offset + self.elf.word(r.offset)) & 0xFFFFFFFF, r.symbol))
        return uses

    def test_got_opens_data_and_holds_whole_words(self):
        start, end = self.elf.address("__got_start"), self.elf.address("__got_end")
        self.assertEqual(start, self.data.addr)
        self.assertGreater(end, start)
        self.assertEqual((end - start) % 4, 0)

    def test_every_word_holds_the_link_address_of_its_symbol(self):
        start, end = self.elf.address("__got_start"), self.elf.address("__got_end")
        slots = {}
        uses = self.got_uses()
        self.assertTrue(uses, "no GOT access found: the relocations were not kept")
        for slot, symbol in uses:
            with self.subTest(symbol=symbol.name):
                self.assertTrue(start <= slot < end, f"{symbol.name}'s slot {slot:#x} lies "
                                "outside the rebased range")
                self.assertEqual(self.elf.word(slot), symbol.value)
                self.assertEqual(slots.setdefault(slot, symbol.name), symbol.name,
                                 f"slot {slot:#x} serves two symbols")
        self.assertEqual(sorted(slots), list(range(start, end, 4)),
                         "every rebased word must stand for a symbol")

    def test_words_point_into_the_image(self):
        start, end = self.elf.address("__got_start"), self.elf.address("__got_end")
        for slot in range(start, end, 4):
            with self.subTest(slot=hex(slot)):
                self.assertLess(self.elf.word(slot), self.heap_end)


class PositionTableTest(ImageTest):
    def test_link_time_words(self):
        table = self.elf.address("position_table")
        self.assertEqual(table % 4, 0)
        self.check_fields([
            ("word 0: its own address", table, "I", table),
            ("word 1: BSS start", table + 4, "I", self.bss.addr),
            ("word 2: BSS end", table + 8, "I", self.elf.address("__bss_end")),
            ("word 3: GOT start", table + 12, "I", self.elf.address("__got_start")),
            ("word 4: GOT end", table + 16, "I", self.elf.address("__got_end")),
        ])

    def test_distance_words_reach_their_targets(self):
        table = self.elf.address("position_table")
        word5 = self.elf.address("position_table_stack_top")
        word7 = self.elf.address("position_table_headroom")
        word8 = self.elf.address("position_table_size_word")
        handoff = self.elf.address("uefi_handoff_stack_top")
        self.assertEqual((word5, word7, word8), (table + 20, table + 28, table + 32))
        stack_top = self.elf.address("boot_stack_top")
        bss_end = self.elf.address("__bss_end")
        targets = [
            ("word 5: boot stack top", word5, word5, stack_top),
            ("word 6: end of initialised data", word5 + 4, word5, len(self.image)),
            ("word 7: early-cache bound", word7, self.elf.address("early_cache_pc"),
             bss_end + EARLY_CACHE_HEADROOM),
            ("word 8: decompressed_size_word", word8, word8,
             self.elf.address("decompressed_size_word")),
            ("uefi_handoff_entry's stack top", handoff, handoff, stack_top),
        ]
        for name, where, base, target in targets:
            with self.subTest(word=name):
                self.assertEqual((base + self.u32(where)) & 0xFFFFFFFF, target)


class RelocationTest(ImageTest):
    def test_no_absolute_relocation_outside_the_got(self):
        stray = stray_absolute_relocations(self.elf)
        self.assertEqual([describe(r, self.elf) for r in stray], [])

    def test_the_header_values_are_absolute_relocations(self):
        # Guards the scan itself: with --emit-relocs gone it would see nothing.
        head = self.elf.section(".head")
        absolute = [r for r in self.elf.relocations() if r.section == head and r.symbol.absolute]
        self.assertTrue(absolute, "no relocations kept: link with --emit-relocs")


if __name__ == "__main__":
    unittest.main()
