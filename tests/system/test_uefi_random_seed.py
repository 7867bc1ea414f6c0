"""The random seed under Debian's edk2, as the test kernel finds it: 32
bytes from a virtio RNG, new on every boot, in ACPI-reclaim memory; no
table and not a word without an RNG; and a "RandomSeed" variable set in
the firmware's shell before the image starts, whose bytes follow the RNG's
and which is gone on the next boot.

VARKO_IMAGE names the image."""
import os
import pathlib
import re
import tempfile
import unittest

from fixed_numbers import EFI_ACPI_RECLAIM_MEMORY
from qemu_run import parse_facts
from uefi_firmware import boot_from_volume, boot_under_uefi, fresh_variable_store

RNG = ["-device", "virtio-rng-device"]
KERNEL_PASSED = "TK verdict=pass"
RNG_BYTES = 32
SEED_GUID = "1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B"
# Sixteen bytes that no RNG would give twice.
VARIABLE_BYTES = bytes(range(0xA0, 0xB0))


def seed_facts(test: unittest.TestCase, status, raw: bytes) -> dict:
    output = raw.decode(errors="replace")
    test.assertIn(KERNEL_PASSED, output, output)
    test.assertEqual(status, 0, output)
    return parse_facts(output, "TK")


def strip_colours(text: str) -> str:
    return re.sub(r"\x1b\[[0-9;]*m", "", text)


def loader_lines(raw: bytes) -> str:
    return "\n".join(line for line in raw.decode(errors="replace").splitlines()
                     if line.startswith("EFI stub: "))


class UefiRandomSeedTest(unittest.TestCase):
    image = os.environ["VARKO_IMAGE"]

    def test_rng_bytes_new_on_every_boot(self):
        boots = []
        for _ in range(2):
            status, raw = boot_under_uefi(self.image, append="console=ttyAMA0", devices=RNG)
            facts = seed_facts(self, status, raw)
            self.assertEqual(facts.get("uefi_seed"), "ok", raw.decode(errors="replace"))
            self.assertEqual(facts.get("uefi_seed_size"), RNG_BYTES)
            self.assertEqual(facts.get("uefi_seed_memory"), EFI_ACPI_RECLAIM_MEMORY)
            self.assertEqual(len(facts.get("uefi_seed_head", "")), 2 * RNG_BYTES)
            self.assertNotIn("seed", loader_lines(raw).lower())
            boots.append(facts)
        self.assertNotEqual(boots[0]["uefi_seed_head"], boots[1]["uefi_seed_head"])
        self.assertNotEqual(boots[0]["uefi_seed_crc"], boots[1]["uefi_seed_crc"])

    def test_no_rng_no_table_no_message(self):
        status, raw = boot_under_uefi(self.image, append="console=ttyAMA0")
        facts = seed_facts(self, status, raw)
        self.assertEqual(facts.get("uefi_seed"), "none")
        lines = loader_lines(raw)
        for word in ("seed", "RNG", "random"):
            self.assertNotIn(word.lower(), lines.lower())


class UefiRandomSeedVariableTest(unittest.TestCase):
    image = os.environ["VARKO_IMAGE"]

    def test_variable_follows_the_rng_bytes_and_is_gone_on_the_next_boot(self):
        show_variable = f"setvar RandomSeed -guid {SEED_GUID}"
        set_variable = f"{show_variable} -bs -nv ={VARIABLE_BYTES.hex()}"
        with tempfile.TemporaryDirectory() as scratch:
            store = fresh_variable_store(pathlib.Path(scratch))
            status, raw = boot_from_volume(self.image, shell_commands=[set_variable],
                                           devices=RNG, vars_file=store)
            first = seed_facts(self, status, raw)
            # Non-volatile: only the loader's deletion keeps it from the
            # next boot. The shell shows it first, if it is there.
            status, raw = boot_from_volume(self.image, shell_commands=[show_variable],
                                           devices=RNG, vars_file=store)
            second = seed_facts(self, status, raw)
            self.assertIn(f"Unable to get - {SEED_GUID} - RandomSeed",
                          strip_colours(raw.decode(errors="replace")))

        self.assertEqual(first.get("uefi_seed_size"), RNG_BYTES + len(VARIABLE_BYTES))
        head = bytes.fromhex(first.get("uefi_seed_head", ""))
        self.assertEqual(head[RNG_BYTES:], VARIABLE_BYTES)
        self.assertNotEqual(head[:RNG_BYTES], bytes(RNG_BYTES))
        self.assertEqual(second.get("uefi_seed_size"), RNG_BYTES, "the variable was not deleted")


if __name__ == "__main__":
    unittest.main()
