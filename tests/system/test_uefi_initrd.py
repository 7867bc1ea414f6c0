"""The initial RAM disk under Debian's edk2: QEMU's -initrd file, served by
the firmware through load-file-2, reaches the test kernel as the loader's
configuration table, in loader-data pages inside RAM and below the limit
that the kernel's place sets, with the file's bytes; "noinitrd" leaves it
out without a word. The firmware adds " initrd=initrd" to the load options
whenever -initrd is given: the provider wins, and the option is never
looked at. Started from a FAT volume by the firmware's shell, the files
that "initrd=" names are the disk, joined in the order of their names.

VARKO_IMAGE and VARKO_IMAGE_ELF name the image and its ELF."""
import os
import pathlib
import random
import tempfile
import unittest
import zlib
from typing import Sequence

from fixed_numbers import EFI_LOADER_DATA, INITRD_BASE_MASK, INITRD_SPAN
from qemu_run import Boot, ImageInfo, Result, judge, parse_facts
from test_uefi_road import PLACEMENT, handed_over_plan, uefi_problems
from uefi_firmware import VOLUME_IMAGE_NAME, boot_from_volume, boot_under_uefi

RAM_START = 0x40000000
RAM_MIB = 1024
# A few MiB and not a whole number of pages.
DISK_SIZE = (3 << 20) + 12345
FIRMWARE_OPTION = " initrd=initrd"
PROVIDER_MESSAGE = "EFI stub: Loaded initrd from VARKO_EFI_INITRD_MEDIA_GUID device path\r\n"
OPTION_MESSAGE = "EFI stub: Loaded initrd from command line option\r\n"


# The disk ends below the kernel's 4 MiB-aligned base plus 512 MiB, and
# never past the 32-bit address space.
def hard_limit(kernel: int) -> int:
    return min((kernel & INITRD_BASE_MASK) + INITRD_SPAN, 1 << 32)


def judged(test: unittest.TestCase, image: ImageInfo, status: int, raw: bytes,
           bootargs: str) -> tuple[str, dict]:
    """Judges the road as the road's own test does; the console and the
    test kernel's facts."""
    output = raw.decode(errors="replace")
    facts = parse_facts(output, "TK")
    result = Result(Boot(image), handed_over_plan(image, output, facts), status, output, facts,
                    {}, [])
    problems = judge(result) + uefi_problems(output, facts, bootargs, "packed", "virtual")
    test.assertEqual(problems, [], output)
    return output, facts


def check_disk(test: unittest.TestCase, output: str, facts: dict, disk: bytes) -> None:
    """The disk the kernel found: the bytes given, in loader-data pages
    inside RAM and below the limit that the kernel's place sets."""
    base, end = facts.get("uefi_initrd", (0, 0))
    test.assertEqual(end - base, len(disk), output)
    test.assertGreaterEqual(base, RAM_START)
    test.assertLessEqual(end, RAM_START + (RAM_MIB << 20))
    kernel = int(PLACEMENT.search(output).group(1), 16)
    test.assertLessEqual(end, hard_limit(kernel), f"kernel at {kernel:#x}")
    test.assertEqual(facts.get("uefi_initrd_type"), EFI_LOADER_DATA, output)
    pages_start, pages_end = facts.get("uefi_initrd_pages", (0, 0))
    test.assertTrue(pages_start <= base and end <= pages_end,
                    f"{base:#x}-{end:#x} not inside {pages_start:#x}-{pages_end:#x}")
    test.assertEqual(facts.get("uefi_initrd_crc"), zlib.crc32(disk), output)


class InitrdBoot(unittest.TestCase):
    """Boots with a disk file of random bytes given to QEMU's -initrd."""
    image = ImageInfo.load(os.environ["VARKO_IMAGE"], os.environ["VARKO_IMAGE_ELF"])

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.disk = random.Random(12).randbytes(DISK_SIZE)
        cls.disk_path = pathlib.Path(cls.scratch.name) / "initrd.img"
        cls.disk_path.write_bytes(cls.disk)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def boot(self, append: str, devices: Sequence[str] = ()) -> tuple[str, dict]:
        """Boots with the disk (and the devices) and judges the rest of the
        road as the road's own test does; the console and the test kernel's
        facts."""
        status, raw = boot_under_uefi(self.image.path, append=append, memory_mib=RAM_MIB,
                                      devices=[*devices, "-initrd", str(self.disk_path)])
        return judged(self, self.image, status, raw, append + FIRMWARE_OPTION)


class UefiInitrdTest(InitrdBoot):

    def test_provider_disk(self):
        output, facts = self.boot("console=ttyAMA0 efi=debug")
        self.assertIn(PROVIDER_MESSAGE, output)
        self.assertNotIn("Loaded initrd from command line option", output)

        check_disk(self, output, facts, self.disk)

    def test_noinitrd(self):
        output, facts = self.boot("noinitrd efi=debug")
        self.assertEqual(facts.get("uefi_initrd"), "none", output)
        loader_lines = [line for line in output.splitlines() if line.startswith("EFI stub: ")]
        self.assertEqual([line for line in loader_lines if "initrd" in line], [], output)


class UefiInitrdFilesTest(unittest.TestCase):
    image = InitrdBoot.image

    def test_two_names(self):
        # The second file makes the buffer grow, and move, once.
        first = random.Random(1).randbytes((1 << 20) + 333)
        second = random.Random(2).randbytes((2 << 20) + 4444)
        options = "console=ttyAMA0 initrd=\\first.img efi=debug initrd=disks/second.img"
        status, raw = boot_from_volume(self.image.path, options=options,
                                       files={"first.img": first, "disks/second.img": second})
        output, facts = judged(self, self.image, status, raw,
                               f"\\{VOLUME_IMAGE_NAME} {options}")
        self.assertIn(OPTION_MESSAGE, output)
        self.assertNotIn("VARKO_EFI_INITRD_MEDIA_GUID", output)
        check_disk(self, output, facts, first + second)


if __name__ == "__main__":
    unittest.main()
