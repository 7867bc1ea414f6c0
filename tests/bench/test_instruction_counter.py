#!/usr/bin/env python3
"""The benchmark's instruction counter, on a guest whose instruction counts
are known: exact phases between marks of every kind, and what it writes
when the boot ends before its last mark. The guest and the counter are
built in $VARKO_BENCH_TEST_DIR."""
import os
import pathlib
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent.parent / "bench"))
from instruction_profile import Profile, build_plugin, plugin_option  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
LINK_ADDRESS = 0x40010000  # where QEMU starts a raw kernel on virt
WORK = pathlib.Path(os.environ.get("VARKO_BENCH_TEST_DIR", "build/tests/bench"))


def build_guest() -> dict[str, int]:
    elf, binary = WORK / "counted_guest.elf", WORK / "counted_guest.bin"
    subprocess.run(["arm-none-eabi-gcc", "-nostdlib", f"-Wl,-Ttext={LINK_ADDRESS:#x}",
                    "-Wl,-e,guest_start", str(HERE / "counted_guest.S"), "-o", str(elf)],
                   check=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", str(elf), str(binary)], check=True)
    symbols = {}
    listing = subprocess.run(["arm-none-eabi-nm", str(elf)], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.split("\n"):
        fields = line.split()
        if len(fields) == 3:
            symbols[fields[2]] = int(fields[0], 16)
    return symbols


class InstructionCounterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        WORK.mkdir(parents=True, exist_ok=True)
        cls.plugin = WORK / "instruction_count_plugin.so"
        build_plugin(cls.plugin)
        cls.symbols = build_guest()
        cls.first_word = int.from_bytes((WORK / "counted_guest.bin").read_bytes()[:4], "little")

    def count(self, marks: list[str]) -> Profile:
        out = WORK / "counts"
        out.unlink(missing_ok=True)
        subprocess.run(["timeout", "30", "qemu-system-arm", "-M", "virt", "-m", "64",
                        "-display", "none", "-monitor", "none", "-serial", "none",
                        "-semihosting-config", "enable=on,target=native", "-icount", "shift=0",
                        "-kernel", str(WORK / "counted_guest.bin"),
                        *plugin_option(self.plugin, marks, out)], check=True)
        return Profile.read(out)

    def at(self, name: str) -> str:
        return hex(self.symbols[name])

    def phase_totals(self, profile: Profile) -> list[int]:
        return [profile.total(i) for i in range(len(profile.phases))]

    def test_phases_hold_exactly_the_instructions_between_marks(self):
        profile = self.count([self.at("guest_start"), self.at("guest_work"),
                              self.at("guest_after_work"), self.at("guest_done")])
        self.assertEqual(profile.marks, [self.symbols[n] for n in
                                         ("guest_start", "guest_work", "guest_after_work",
                                          "guest_done")])
        self.assertEqual(self.phase_totals(profile), [12, 3, 1])
        loop = self.symbols["guest_start"] + 4
        self.assertEqual(profile.phases[0][(loop, 0xE2500001)], 5)  # subs r0, r0, #1

    def test_masked_and_relative_marks_find_the_same_places(self):
        start, work = self.symbols["guest_start"], self.symbols["guest_work"]
        after, done = self.symbols["guest_after_work"], self.symbols["guest_done"]
        profile = self.count([f"{start & 0xfff:#x}/0xfff:{self.first_word:#x}",
                              f"+{work - start:#x}", f"+{after - start:#x}",
                              f"{done:#x}/0xffffffff:0xe3a00018"])
        self.assertEqual(profile.marks, [start, work, after, done])
        self.assertEqual(self.phase_totals(profile), [12, 3, 1])

    def test_a_mark_whose_word_differs_is_never_hit(self):
        profile = self.count([self.at("guest_start"),
                              f"{self.at('guest_work')}/0xffffffff:0x12345678"])
        self.assertEqual(profile.marks, [self.symbols["guest_start"]])

    def test_a_boot_that_ends_early_keeps_its_last_phase_open_to_the_exit(self):
        profile = self.count([self.at("guest_start"), self.at("guest_done"), "0x50000000"])
        self.assertEqual(len(profile.marks), 2)
        # The phase after guest_done runs to the semihosting call that ends QEMU.
        self.assertEqual(self.phase_totals(profile), [16, 3])


if __name__ == "__main__":
    unittest.main(verbosity=2)
