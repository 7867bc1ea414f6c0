"""The image started as an EFI application by real UEFI firmware: it must
be a PE image that edk2 accepts (else the firmware drops it without a word),
print its levelled messages with the "EFI stub: " prefix on the firmware
console, and hand over to the kernel, which reports that it passed its own
checks.

VARKO_IMAGE names the image."""
import os
import unittest

from uefi_firmware import start_under_uefi

BOOTING = b"EFI stub: Booting Varko Kernel...\r\n"
KERNEL_PASSED = b"TK verdict=pass"


class UefiStartTest(unittest.TestCase):
    image = os.environ["VARKO_IMAGE"]

    def test_boots_as_an_efi_application_into_the_kernel(self):
        output = start_under_uefi(self.image, until=KERNEL_PASSED)
        text = output.decode(errors="replace")
        self.assertIn(BOOTING, output, text)
        after = output[output.index(BOOTING) + len(BOOTING):]
        self.assertIn(KERNEL_PASSED, after, text)
        self.assertEqual(output.count(BOOTING), 1, "started once")


if __name__ == "__main__":
    unittest.main()
