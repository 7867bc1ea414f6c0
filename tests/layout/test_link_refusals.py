"""Links small fixtures into the image, with the image's own objects,
linker script and options, and checks that whatever would break position
independence, or the range the UEFI hand-over cleans, is refused: by the
link itself (its assertions) or, where the link cannot see it, by the
relocation scan and the walk over the code that runs unrelocated.

VARKO_LINK names the description of the image's link that the build
writes; VARKO_IMAGE_ELF the ELF that link made."""
import json
import os
import pathlib
import subprocess
import tempfile
import unittest

from elf_image import ElfFile
from position_independence import describe, stray_absolute_relocations
from reached_code import BEFORE_REBASE, UEFI_LOADER, walk_reached_code

FIXTURES = pathlib.Path(__file__).parent / "fixtures"
# As the image's code is compiled: a section a function, so that taking a
# function's address leaves a relocation.
FIXTURE_FLAGS = ["-marm", "-fpic", "-ffunction-sections", "-fdata-sections", "-ffreestanding"]
# Each fixture defines this symbol; naming it keeps its section through
# --gc-sections.
FIXTURE_ROOT = "fixture_root"


def allocated_contents(elf: ElfFile):
    return [(s.name, s.addr, s.size, elf.section_data(s)) for s in elf.sections if s.allocated]


class LinkRefusalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.environ["VARKO_LINK"]) as f:
            cls.link = json.load(f)
        cls.workdir = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.workdir.name)

    @classmethod
    def tearDownClass(cls):
        cls.workdir.cleanup()

    def relink(self, fixture: str | None):
        """Links the image, with one fixture added; returns the result and
        the output's path."""
        extra = []
        name = "control"
        if fixture is not None:
            name = pathlib.Path(fixture).stem
            obj = self.dir / f"{name}.o"
            language = "c" if fixture.endswith(".c") else "assembler-with-cpp"
            subprocess.run([self.link["linker"], *FIXTURE_FLAGS, "-x", language, "-c",
                            str(FIXTURES / fixture), "-o", str(obj)], check=True)
            extra = [str(obj), f"-Wl,--undefined={FIXTURE_ROOT}"]
        out = self.dir / f"{name}.elf"
        result = subprocess.run(
            [self.link["linker"], *self.link["options"], *self.link["objects"], *extra,
             "-o", str(out)], capture_output=True, text=True)
        return result, out

    def test_relink_without_a_fixture_reproduces_the_image(self):
        # Guards the other tests: they are only as good as this relink.
        result, out = self.relink(None)
        self.assertEqual(result.returncode, 0, result.stderr)
        relinked = ElfFile.read(out)
        image = ElfFile.read(os.environ["VARKO_IMAGE_ELF"])
        self.assertTrue(allocated_contents(relinked) == allocated_contents(image),
                        "the relink differs from the image's own link")
        self.assertEqual(stray_absolute_relocations(relinked), [])

    def test_the_link_refuses(self):
        cases = [
            ("pointer_in_data.c", "initialised data holds absolute addresses"),
            ("static_constructor.S", "static constructors are not allowed"),
            ("code_after_the_cleaned_range.S",
             "uefi_handoff_end must close the code the UEFI hand-over cleans"),
        ]
        for fixture, message in cases:
            with self.subTest(fixture=fixture):
                result, _ = self.relink(fixture)
                self.assertNotEqual(result.returncode, 0, "the link accepted it")
                self.assertIn(message, result.stderr)

    def test_the_scan_finds_what_the_link_lets_through(self):
        cases = [
            ("absolute_word_in_data.S", ".data"),
            ("absolute_word_in_rodata.S", ".text"),
        ]
        for fixture, section in cases:
            with self.subTest(fixture=fixture):
                result, out = self.relink(fixture)
                self.assertEqual(result.returncode, 0, result.stderr)
                elf = ElfFile.read(out)
                stray = stray_absolute_relocations(elf)
                self.assertEqual([(r.offset, r.section.name, r.symbol.name) for r in stray],
                                 [(elf.address(FIXTURE_ROOT), section, "boot_entry")],
                                 [describe(r, elf) for r in stray])

    def test_the_walk_refuses_what_runs_unrelocated(self):
        cases = [
            ("bss_read_before_rebase.c", BEFORE_REBASE,
             "fixture_root: pc-relative reference to .bss in .bss"),
            ("got_use_through_callback.c", UEFI_LOADER,
             "fixture_root -> &callback: R_ARM_GOT_BREL against fixture_counter"),
        ]
        for fixture, rules, fault in cases:
            with self.subTest(fixture=fixture):
                result, out = self.relink(fixture)
                self.assertEqual(result.returncode, 0, result.stderr)
                _, faults = walk_reached_code(ElfFile.read(out), [FIXTURE_ROOT], rules)
                self.assertTrue(faults, "the walk accepted it")
                for found in faults:
                    self.assertIn(fault, found)


if __name__ == "__main__":
    unittest.main()
