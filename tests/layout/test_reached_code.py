"""The walk over the code that runs where nothing has relocated the image:
over small programs linked the way the image is (-fpic, --emit-relocs), and
over the image itself.

VARKO_IMAGE_ELF names the image's ELF."""
import os
import pathlib
import subprocess
import tempfile
import unittest

from elf_image import ElfError, ElfFile
from reached_code import BEFORE_REBASE, IMAGE_CHECKS, UEFI_LOADER, Rules, walk_reached_code

COMPILER = "arm-none-eabi-gcc"
FLAGS = ["-marm", "-march=armv4", "-fpic", "-Os", "-ffunction-sections", "-fdata-sections",
         "-nostdlib", "-ffreestanding", "-static", "-fno-inline", "-Wl,-e,root"]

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

# Hidden data, reached pc-relative: right at any address, but in .bss and
# .data, which the entry code has not yet cleared or may still move.
PC_RELATIVE_DATA = r"""
__attribute__((visibility("hidden"))) int calls;
__attribute__((visibility("hidden"))) int limit = 3;
int reads_bss(void) { return ++calls; }
int reads_data(void) { return limit; }
int root(void) { return reads_bss() + reads_data(); }
"""

# The callback runs only through its address, and it uses the GOT.
GOT_IN_A_CALLBACK = r"""
int counter;
static int callback(void) { return counter; }
__attribute__((noinline)) int call_back(int (*f)(void)) { return f(); }
int root(void) { return call_back(callback); }
"""

# The walk stops at a boundary: what runs from there follows other rules.
GOT_BEYOND_A_BOUNDARY = r"""
int counter;
int later_side(void) { return counter; }
int root(void) { return later_side() + 1; }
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

# The address of code of unknown extent: the walk cannot follow it.
UNSIZED_CODE_ADDRESS = ASSEMBLY_ROOT + r"""
    ldr r0, 1f
2:  add r0, pc, r0
    mov pc, lr
1:  .word unsized - (2b + 8)
    .size root, . - root
    .section .text.other, "ax"
    .global unsized
unsized:
    mov pc, lr
"""


class ReachedCodeTest(unittest.TestCase):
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
        reached, faults = walk_reached_code(self.link(CLEAN), ["root"], BEFORE_REBASE)
        self.assertEqual(faults, [])
        self.assertEqual(sorted(name.split(".")[0] for name in reached),
                         ["compare", "leaf", "root", "tail"])

    def test_got_load_in_a_callee_is_found_with_its_path(self):
        elf = self.link(GOT_TWO_CALLS_DOWN)
        for rules in (BEFORE_REBASE, UEFI_LOADER):
            with self.subTest(rules=rules.context):
                _, faults = walk_reached_code(elf, ["root"], rules)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn("root -> middle -> deep: R_ARM_GOT_BREL against counter",
                              faults[0])
                self.assertEqual(walk_reached_code(elf, ["clean"], rules)[1], [])
                self.assertEqual(len(walk_reached_code(elf, ["clean", "unrelated"], rules)[1]),
                                 1)

    def test_got_use_in_a_function_reached_only_through_its_address_is_found(self):
        reached, faults = walk_reached_code(self.link(GOT_IN_A_CALLBACK), ["root"], UEFI_LOADER)
        self.assertIn("callback", reached)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("root -> &callback: R_ARM_GOT_BREL against counter", faults[0])

    def test_pc_relative_data_is_refused_before_the_rebase_and_allowed_to_the_loader(self):
        elf = self.link(PC_RELATIVE_DATA)
        for root, section in (("reads_bss", ".bss"), ("reads_data", ".data")):
            with self.subTest(root=root):
                _, faults = walk_reached_code(elf, [root], BEFORE_REBASE)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(f"{root}: pc-relative reference to ", faults[0])
                self.assertIn(f" in {section} at ", faults[0])
                self.assertEqual(walk_reached_code(elf, [root], UEFI_LOADER)[1], [])

    def test_the_walk_stops_at_a_boundary(self):
        elf = self.link(GOT_BEYOND_A_BOUNDARY)
        stopping = Rules("test", None, ("later_side",))
        self.assertEqual(walk_reached_code(elf, ["root"], stopping), (["root"], []))
        self.assertEqual(len(walk_reached_code(elf, ["root"], UEFI_LOADER)[1]), 1)

    def test_absolute_address_is_found(self):
        _, faults = walk_reached_code(self.link(ABSOLUTE_LITERAL, ".S"), ["root"], UEFI_LOADER)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("root: R_ARM_ABS32 against .data", faults[0])

    def test_code_of_unknown_extent_is_a_fault(self):
        cases = [(UNSIZED_CALLEE, "call at"), (UNSIZED_CODE_ADDRESS, "address taken at")]
        for source, what in cases:
            with self.subTest(what=what):
                _, faults = walk_reached_code(self.link(source, ".S"), ["root"], UEFI_LOADER)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(what, faults[0])
                self.assertIn("lies in no sized function", faults[0])

    def test_missing_root_or_relocations_is_an_error(self):
        with self.assertRaisesRegex(ElfError, "no symbol absent"):
            walk_reached_code(self.link(CLEAN), ["absent"], BEFORE_REBASE)
        with self.assertRaisesRegex(ElfError, "--emit-relocs"):
            walk_reached_code(self.link(CLEAN, emit_relocs=False), ["root"], BEFORE_REBASE)


class ImageReachedCodeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.elf = ElfFile.read(os.environ["VARKO_IMAGE_ELF"])

    def reached(self, rules) -> list[str]:
        roots = next(roots for checked, roots in IMAGE_CHECKS if checked is rules)
        reached, faults = walk_reached_code(self.elf, roots, rules)
        self.assertEqual(faults, [])
        return reached

    def test_memory_start_check_reaches_libfdt_and_no_data_outside_code(self):
        reached = self.reached(BEFORE_REBASE)
        for callee in ("fdt_check_header", "fdt_path_offset", "fdt_getprop", "fdt_next_node",
                       "memcmp"):
            self.assertIn(callee, reached)

    def test_uefi_loader_reaches_libraries_and_callbacks_and_no_got(self):
        reached = self.reached(UEFI_LOADER)
        # The exit from boot services calls back through a pointer; the
        # tree is built by libfdt on the image's own string routines.
        callback = next(n for n in reached if "store_memory_map_in_tree" in n)
        self.assertNotIn(callback, walk_reached_code(
            self.elf, ["uefi_image_entry"], Rules("no callbacks", None, (callback,)))[0])
        for callee in ("fdt_open_into", "fdt_setprop", "memcpy", "memmove", "strlen"):
            self.assertIn(callee, reached)
        self.assertNotIn("boot_common_tail", reached)


if __name__ == "__main__":
    unittest.main()
