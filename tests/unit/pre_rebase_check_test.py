#!/usr/bin/env python3
"""The link check for code that runs before the GOT is rebased, over small
programs linked the way the image is (-fpic, --emit-relocs).

usage: pre_rebase_check_test.py CHECKER [unittest options]
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None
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

# The global is reached through a GOT entry, two calls down.
GOT_TWO_CALLS_DOWN = r"""
int counter;
static int deep(void) { return counter; }
int middle(void) { return deep() + 1; }
int root(void) { return middle() * 2; }
"""

# Unreached code may use the GOT: only what the roots reach matters.
GOT_UNREACHED = r"""
int counter;
int unrelated(void) { return counter; }
int root(void) { return 4; }
"""

ABSOLUTE_LITERAL = r"""
    .syntax unified
    .arm
    .text
    .global root
    .type root, %function
root:
    ldr r0, 1f
    mov pc, lr
1:  .word data_word
    .size root, . - root
    .data
data_word: .word 0
"""

UNSIZED_CALLEE = r"""
    .syntax unified
    .arm
    .text
    .global root
    .type root, %function
root:
    b   unsized
    .size root, . - root
    .global unsized
unsized:
    mov pc, lr
"""


class pre_rebase_check(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def link(self, source, suffix=".c", emit_relocs=True):
        path = os.path.join(self.dir.name, "fixture" + suffix)
        with open(path, "w") as f:
            f.write(source)
        elf = os.path.join(self.dir.name, "fixture.elf")
        flags = FLAGS + (["-Wl,--emit-relocs"] if emit_relocs else [])
        subprocess.run([COMPILER, *flags, "-o", elf, path], check=True)
        return elf

    def check(self, elf, *roots):
        return subprocess.run([sys.executable, CHECKER, elf, *roots],
                              capture_output=True, text=True)

    def assert_refused(self, result, *words):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for word in words:
            self.assertIn(word, result.stderr)

    def test_pc_relative_code_passes_and_writes_stamp(self):
        stamp = os.path.join(self.dir.name, "checked")
        result = subprocess.run([sys.executable, CHECKER, self.link(CLEAN), "root",
                                 "--stamp", stamp], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(stamp))

    def test_got_load_in_a_callee_is_refused_with_its_path(self):
        self.assert_refused(self.check(self.link(GOT_TWO_CALLS_DOWN), "root"),
                            "root -> middle -> deep", "R_ARM_GOT_BREL", "counter")

    def test_got_load_outside_the_reached_code_passes(self):
        elf = self.link(GOT_UNREACHED)
        self.assertEqual(self.check(elf, "root").returncode, 0)
        self.assert_refused(self.check(elf, "root", "unrelated"), "unrelated")

    def test_absolute_address_is_refused(self):
        self.assert_refused(self.check(self.link(ABSOLUTE_LITERAL, ".S"), "root"),
                            "R_ARM_ABS32")

    def test_call_into_code_of_unknown_extent_is_refused(self):
        self.assert_refused(self.check(self.link(UNSIZED_CALLEE, ".S"), "root"),
                            "no sized function")

    def test_missing_root_or_relocations_is_refused(self):
        self.assert_refused(self.check(self.link(CLEAN), "absent"), "no function absent")
        self.assert_refused(self.check(self.link(CLEAN, emit_relocs=False), "root"),
                            "--emit-relocs")


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
