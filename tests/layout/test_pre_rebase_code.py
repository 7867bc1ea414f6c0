"""The check of the code that runs before the GOT is rebased: over small
programs linked the way the image is (-fpic, --emit-relocs), and over the
image itself.

VARKO_IMAGE_ELF names the image's ELF."""
import os
import pathlib
import subprocess
import tempfile
import unittest

from elf_image import ElfError, ElfFile
from pre_rebase_code import walk_pre_rebase_code

COMPILER = "arm-none-eabi-gcc"
FLAGS = ["-marm", "-march=armv4", "-fpic", "-Os", "-ffunction-sections", "-nostdlib",
         "-ffreestanding", "-static", "-fno-inline", "-Wl,-e,root"]

CLEAN = r"""
static const char name[] = "memory";
static int compare(const char *a) { return a[0] == name[0]; }
int leaf(int x) { return x * 3; }
int tail(int x) { return leaf(x + 1); }
int root(const char *a) { return compare(a) + tail(2); }
"""

# The global is reached through a GOT entry, two calls down; unrelated code
# may use the GOT, only what the roots reach matters.
GOT_TWO_CALLS_DOWN = r"""
int counter;
static int deep(void) { return counter; }
int middle(void) { return deep() + 1; }
int root(void) { return middle() * 2; }
int unrelated(void) { return counter; }
int clean(void) { return 4; }
"""

# An assembly function root, up to its body.
ASSEMBLY_ROOT = r"""
    .syntax unified
    .arm
    .text
    .global root
    .type root, %function
root:
"""

ABSOLUTE_LITERAL = ASSEMBLY_ROOT + r"""
    ldr r0, 1f
    mov pc, lr
1:  .word data_word
    .size root, . - root
    .data
data_word: .word 0
"""

UNSIZED_CALLEE = ASSEMBLY_ROOT + r"""
    b   unsized
    .size root, . - root
    .global unsized
unsized:
    mov pc, lr
"""


class PreRebaseCodeTest(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.TemporaryDirectory()
        self.addCleanup(self.workdir.cleanup)
        self.dir = pathlib.Path(self.workdir.name)

    def link(self, source: str, suffix: str = ".c", emit_relocs: bool = True) -> ElfFile:
        path = self.dir / f"fixture{suffix}"
        path.write_text(source)
        out = self.dir / "fixture.elf"
        flags = FLAGS + (["-Wl,--emit-relocs"] if emit_relocs else [])
        subprocess.run([COMPILER, *flags, "-o", str(out), str(path)], check=True)
        return ElfFile.read(out)

    def test_pc_relative_code_passes_and_every_call_is_followed(self):
        reached, faults = walk_pre_rebase_code(self.link(CLEAN), ["root"])
        self.assertEqual(faults, [])
        self.assertEqual(sorted(name.split(".")[0] for name in reached),
                         ["compare", "leaf", "root", "tail"])

    def test_got_load_in_a_callee_is_found_with_its_path(self):
        elf = self.link(GOT_TWO_CALLS_DOWN)
        _, faults = walk_pre_rebase_code(elf, ["root"])
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("root -> middle -> deep: R_ARM_GOT_BREL against counter", faults[0])
        self.assertEqual(walk_pre_rebase_code(elf, ["clean"])[1], [])
        self.assertEqual(len(walk_pre_rebase_code(elf, ["clean", "unrelated"])[1]), 1)

    def test_absolute_address_is_found(self):
        _, faults = walk_pre_rebase_code(self.link(ABSOLUTE_LITERAL, ".S"), ["root"])
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("root: R_ARM_ABS32 against .data", faults[0])

    def test_call_into_code_of_unknown_extent_is_a_fault(self):
        _, faults = walk_pre_rebase_code(self.link(UNSIZED_CALLEE, ".S"), ["root"])
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("lies in no sized function", faults[0])

    def test_missing_root_or_relocations_is_an_error(self):
        with self.assertRaisesRegex(ElfError, "no symbol absent"):
            walk_pre_rebase_code(self.link(CLEAN), ["absent"])
        with self.assertRaisesRegex(ElfError, "--emit-relocs"):
            walk_pre_rebase_code(self.link(CLEAN, emit_relocs=False), ["root"])

    def test_memory_start_check_of_the_image_reaches_libfdt_and_no_got(self):
        elf = ElfFile.read(os.environ["VARKO_IMAGE_ELF"])
        reached, faults = walk_pre_rebase_code(elf, ["resolve_memory_start"])
        self.assertEqual(faults, [])
        for callee in ("fdt_check_header", "fdt_path_offset", "fdt_getprop", "fdt_next_node",
                       "memcmp"):
            self.assertIn(callee, reached)


if __name__ == "__main__":
    unittest.main()
