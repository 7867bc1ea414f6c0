"""The load options, as real UEFI firmware passes them, become the loader's
options: "quiet" hides the information line, the "efi" item "debug" shows
every level again, "--" ends what the loader reads, and options longer than
the command line's limit are cut with a message.

VARKO_IMAGE names the image."""
import os
import unittest

from uefi_firmware import start_under_uefi

BOOTING = b"EFI stub: Booting Varko Kernel...\r\n"
KERNEL_PASSED = b"TK verdict=pass"
DEBUG = b"EFI stub: DEBUG: "


def boot(append):
    return start_under_uefi(os.environ["VARKO_IMAGE"], until=KERNEL_PASSED, append=append)


class UefiCommandLineTest(unittest.TestCase):
    def test_console_level_from_the_options(self):
        cases = [
            ("root=/dev/vda", True),
            ("quiet", False),
            ("root=/dev/vda quiet=1 console=ttyAMA0", False),
            ('"quiet"', False),
            ("Quiet", True),
            ("-- quiet", True),
            ("--=1 quiet", False),
            # "debug" raises the level above that of "quiet": the last wins.
            ("quiet efi=debug", True),
            ("efi=debug quiet", False),
            ("quiet efi=nochunk,debug", True),
            ("quiet efi=debugx", False),
        ]
        for append, shown in cases:
            with self.subTest(append=append):
                output = boot(append)
                text = output.decode(errors="replace")
                self.assertIn(KERNEL_PASSED, output, text)
                self.assertEqual(BOOTING in output, shown, text)

    def test_long_options_are_cut_at_a_word(self):
        # 1030 bytes of words: the line keeps the 1019 bytes before the last
        # space within its first 1024, so the "quiet" after them is lost.
        output = boot(" ".join(["abcd"] * 206) + " quiet")
        text = output.decode(errors="replace")
        self.assertIn(b"EFI stub: ERROR: Command line is too long: truncated to 1019 bytes\r\n"
                      + BOOTING, output, text)


class UefiDebugLinesTest(unittest.TestCase):
    def test_debug_lines_only_with_efi_debug(self):
        self.assertNotIn(DEBUG, boot("root=/dev/vda"))
        output = boot("efi=debug")
        self.assertIn(DEBUG, output, output.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
