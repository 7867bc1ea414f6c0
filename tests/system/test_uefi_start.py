"""The image started as an EFI application by real UEFI firmware: it must
be a PE image that edk2 accepts (else the firmware drops it without a word),
find its loaded image, print its levelled messages with the "EFI stub: "
prefix on the firmware console, and return a status to the firmware when a
step of the boot is missing.

VARKO_IMAGE names the image."""
import os
import unittest

from uefi_firmware import start_under_uefi

BOOTING = b"EFI stub: Booting Varko Kernel...\r\n"
# The firmware has control again once its boot manager moves on.
FIRMWARE_RESUMES = b"UEFI Interactive Shell"
# What ends this build's boot: the kernel's placement is not in it yet.
PLACEMENT_MISSING = (b"EFI stub: ERROR: Not supported by this build: kernel placement\r\n"
                     b"EFI stub: ERROR: Failed to relocate kernel\r\n")


class UefiStartTest(unittest.TestCase):
    image = os.environ["VARKO_IMAGE"]

    def test_boots_as_an_efi_application_and_returns_a_failure(self):
        output = start_under_uefi(self.image, until=FIRMWARE_RESUMES)
        self.assertIn(BOOTING, output, output.decode(errors="replace"))
        after = output[output.index(BOOTING) + len(BOOTING):]
        self.assertTrue(after.startswith(PLACEMENT_MISSING), after.decode(errors="replace"))
        self.assertIn(FIRMWARE_RESUMES, after, "the image returned to the firmware")
        self.assertEqual(output.count(b"EFI stub: "), 3, "nothing printed twice")


if __name__ == "__main__":
    unittest.main()
