"""The image started from a FAT volume by the firmware's own shell, with a
command line, into the test kernel.

VARKO_IMAGE names the image."""
import os
import unittest

from qemu_run import parse_facts
from uefi_firmware import VOLUME_IMAGE_NAME, boot_from_volume, returned_status

KERNEL_PASSED = b"TK verdict=pass"


class UefiVolumeStartTest(unittest.TestCase):
    image = os.environ["VARKO_IMAGE"]

    def test_started_by_the_shell_with_its_command_line(self):
        status, output = boot_from_volume(self.image, options="console=ttyAMA0 root=/dev/vda",
                                          extra_volumes=[{"unused/file": b"x"}])
        text = output.decode(errors="replace")
        self.assertEqual(status, 0, text)
        self.assertIn(KERNEL_PASSED, output, text)
        # The shell hands over its whole line, the image's own name first.
        self.assertEqual(parse_facts(text, "TK").get("uefi_bootargs"),
                         f"\\{VOLUME_IMAGE_NAME} console=ttyAMA0 root=/dev/vda", text)
        self.assertIsNone(returned_status(output), "the kernel, not the shell, ended the run")


if __name__ == "__main__":
    unittest.main()
