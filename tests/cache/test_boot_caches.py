"""Boots the image on every QEMU processor that lands in a row of the
processor table and checks that the payload was unpacked with the caches
on (and the MMU, where the core has one) and that the kernel was entered
with them off, above the page directory the image built.

The image runs from QEMU's own loader (-kernel: RAM start + 0x10000, which
the kernel at RAM start + 0x8000 overlaps, so the image copies itself first
with the caches on), or from RAM start itself, just below the kernel, where
it puts the caches off until the copy is made. A watchpoint on the kernel's
first word stops the guest at the first byte the unpacker writes, where the
test reads SCTLR through the gdbstub; then the guest runs on and the test
kernel reports what it found.

Usage: test_boot_caches.py VARKO_IMAGE [unittest options]"""

import concurrent.futures
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "layout"))
sys.path.insert(0, os.path.join(HERE, "..", "system"))
from fixed_numbers import CACHEABLE_WINDOW_SIZE as WINDOW  # noqa: E402
from fixed_numbers import KERNEL_TEXT_OFFSET as KERNEL_OFFSET  # noqa: E402
from fixed_numbers import PAGE_DIRECTORY_SIZE, SECTION_AP_FULL  # noqa: E402
from fixed_numbers import SCTLR_C as C, SCTLR_M as M  # noqa: E402
from fixed_numbers import SECTION_CACHED_V4, SECTION_CACHED_V7  # noqa: E402
from qemu_gdbstub import PC, PausedQemu  # noqa: E402

IMAGE = None

KERNEL_LOADER = 0x10000  # where -kernel puts a raw image
RAM_START = 0  # the image at RAM start: caches deferred
# The low bits of the directory's cacheable entries.
CACHED_V4 = SECTION_AP_FULL | SECTION_CACHED_V4
CACHED_V7 = SECTION_AP_FULL | SECTION_CACHED_V7

# cpu, machine, RAM start, image offset in RAM, row, page-directory flags
# (None: no MMU, so no directory), SCTLR bits that must be set while
# unpacking
BOOTS = [
    # QEMU keeps the protection unit's enable bit of this core clear.
    ("arm946", "versatilepb", 0, KERNEL_LOADER, 4, None, C),
    ("arm926", "versatilepb", 0, KERNEL_LOADER, 5, CACHED_V4, M | C),
    ("sa1100", "versatilepb", 0, KERNEL_LOADER, 7, CACHED_V4, M | C),
    ("sa1110", "versatilepb", 0, KERNEL_LOADER, 8, CACHED_V4, M | C),
    ("ti925t", "versatilepb", 0, KERNEL_LOADER, 13, CACHED_V4, M | C),
    ("pxa250", "versatilepb", 0, KERNEL_LOADER, 14, CACHED_V4, M | C),
    ("pxa270", "versatilepb", 0, KERNEL_LOADER, 14, CACHED_V4, M | C),
    ("arm1026", "versatilepb", 0, KERNEL_LOADER, 15, CACHED_V4, M | C),
    ("arm1136", "versatilepb", 0, KERNEL_LOADER, 16, CACHED_V4, M | C),
    ("arm1176", "versatilepb", 0, KERNEL_LOADER, 17, CACHED_V7, M | C),
    ("arm11mpcore", "realview-eb-mpcore", 0, KERNEL_LOADER, 17, CACHED_V7, M | C),
    ("cortex-a7", "virt", 0x40000000, KERNEL_LOADER, 17, CACHED_V7, M | C),
    ("cortex-a8", "realview-pb-a8", 0x70000000, KERNEL_LOADER, 17, CACHED_V7, M | C),
    ("cortex-a9", "vexpress-a9", 0x60000000, KERNEL_LOADER, 17, CACHED_V7, M | C),
    ("cortex-a15", "virt", 0x40000000, KERNEL_LOADER, 17, CACHED_V7, M | C),
    ("cortex-r5", "versatilepb", 0, KERNEL_LOADER, 17, None, C),
    ("arm926", "versatilepb", 0, RAM_START, 5, CACHED_V4, M | C),
    # virt keeps its device tree at RAM start when it loads no kernel.
    ("cortex-a15", "vexpress-a15", 0x80000000, RAM_START, 17, CACHED_V7, M | C),
]


def boot(cpu, machine, ram, offset):
    """Runs one boot; returns SCTLR and pc at the first unpacked write,
    QEMU's exit status and the test kernel's facts."""
    arguments = ["-M", machine, "-cpu", cpu, "-display", "none", "-monitor", "none",
                 "-chardev", "stdio,mux=on,id=c0", "-serial", "chardev:c0",
                 "-semihosting-config", "enable=on,target=native,chardev=c0"]
    entry, kernel = ram + offset, ram + KERNEL_OFFSET
    if offset == KERNEL_LOADER:
        arguments += ["-kernel", IMAGE]
    else:
        arguments += ["-device", f"loader,file={IMAGE},addr={entry:#x},force-raw=on"]
    qemu = PausedQemu(arguments, capture=True)
    try:
        gdb = qemu.gdb
        if offset == KERNEL_LOADER:
            # QEMU's own boot code runs first; the watch starts with the image.
            gdb.set_breakpoint(entry)
            gdb.resume()
            gdb.remove_breakpoint(entry)
        else:
            gdb.write_register(PC, entry)
        gdb.set_write_watchpoint(kernel)
        reply = gdb.resume()
        if not reply or f"watch:{kernel:08x}" not in reply:
            raise AssertionError(f"{cpu}: stopped with {reply!r}, not at the first kernel write")
        unpacking = gdb.system_register("SCTLR"), gdb.register(PC)
        gdb.remove_write_watchpoint(kernel)
        status, output = qemu.finish()
    finally:
        qemu.close()
    facts = {}
    for key, value in re.findall(r"^TK (\w+)=(\S*)$", output, re.MULTILINE):
        facts.setdefault(key, []).append(value)
    return unpacking, status, facts, output


class BootTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            runs = {(cpu, offset): pool.submit(boot, cpu, machine, ram, offset)
                    for cpu, machine, ram, offset, *_ in BOOTS}
        cls.results = {key: run.result() for key, run in runs.items()}

    def fact(self, facts, key):
        self.assertIn(key, facts, f"the test kernel did not report {key}")
        return facts[key][0]

    def test_every_core_boots_with_caches_on_while_unpacking(self):
        for cpu, machine, ram, offset, row, flags, unpacking_bits in BOOTS:
            with self.subTest(cpu=cpu, machine=machine, image=f"RAM + {offset:#x}", row=row):
                (control, pc), status, facts, output = self.results[cpu, offset]
                self.assertEqual(status, 0, output)
                self.assertEqual(self.fact(facts, "verdict"), "pass", output)
                self.assertEqual(int(self.fact(facts, "pc"), 16), ram + KERNEL_OFFSET)
                self.assertEqual(control & (M | C), unpacking_bits,
                                 f"SCTLR {control:#x} at the first unpacked write, pc {pc:#x}")
                entry_control = int(self.fact(facts, "sctlr"), 16)
                self.assertEqual(entry_control & (M | C), 0, f"SCTLR {entry_control:#x} at entry")

    def test_page_directory_below_the_kernel(self):
        for cpu, machine, ram, offset, row, flags, _ in BOOTS:
            with self.subTest(cpu=cpu, machine=machine, image=f"RAM + {offset:#x}", row=row):
                _, _, facts, output = self.results[cpu, offset]
                directory = int(self.fact(facts, "pgdir"), 16)
                self.assertEqual(directory, ram + KERNEL_OFFSET - PAGE_DIRECTORY_SIZE)
                if flags is None:
                    # Nothing was written there: no entry has a known form.
                    self.assertEqual(int(self.fact(facts, "pgdir_bad"), 16), 0x1000)
                    self.assertEqual(int(self.fact(facts, "pgdir_cached_runs"), 16), 0)
                    continue
                self.assertEqual(int(self.fact(facts, "pgdir_bad"), 16), 0, output)
                self.assertEqual(int(self.fact(facts, "pgdir_cached_flags"), 16), flags)
                # The image ran inside the window, so its code sections add
                # no run of their own: 256 MiB from RAM start, the rest not.
                self.assertEqual(facts.get("pgdir_cached"),
                                 [f"{ram:#010x}-{ram + WINDOW:#010x}"], output)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
