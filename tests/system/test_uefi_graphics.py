"""The graphics mode and the display record under Debian's edk2 with QEMU's
ramfb, whose linear frame buffer the firmware offers in three modes (640 by
480, 800 by 600 current, 1024 by 768, all blue-green-red): the test kernel
reads the record the loader published and where the frame buffer lies in
the memory map. A mode ramfb does not offer, or a mode number beyond its
modes, is reported and the current mode kept; "list" shows the modes and
goes on at a key on the serial console, or after 10 seconds. With only
virtio-gpu (no linear frame buffer) there is no record and no message.

VARKO_IMAGE names the image."""
import os
import time
import unittest

from qemu_run import parse_facts
from uefi_firmware import boot_under_uefi

RAMFB = ["-device", "ramfb"]
BLIT_ONLY = ["-device", "virtio-gpu-pci"]
KERNEL_PASSED = "TK verdict=pass"
RAM_START = 0x40000000
RAM_MIB = 1024
EFI_RESERVED_MEMORY_TYPE = 0
EFI_ACPI_RECLAIM_MEMORY = 9
DISPLAY_FILLED = 1
KEY_PROMPT = b"\r\nPress any key to continue (or wait 10 seconds)\r\n"
KEY_WAIT_SECONDS = 10
MODE_LIST = (b"Available graphics modes are 0-2\r\n"
             b"  * = current mode\r\n"
             b"  - = unusable mode\r\n"
             b"Mode   0   : Resolution 640x480-bgr\r\n"
             b"Mode   1 * : Resolution 800x600-bgr\r\n"
             b"Mode   2   : Resolution 1024x768-bgr\r\n" + KEY_PROMPT)
# Blue in the low byte, then green, red and the unused byte.
BGR_COLOURS = {"red": (8, 16), "green": (8, 8), "blue": (8, 0), "reserved": (8, 24)}


def boot(test: unittest.TestCase, append: str, devices=RAMFB, replies=()) -> tuple[str, dict]:
    status, raw = boot_under_uefi(os.environ["VARKO_IMAGE"], append=append,
                                  memory_mib=RAM_MIB, devices=devices, replies=replies)
    output = raw.decode(errors="replace")
    test.assertIn(KERNEL_PASSED, output, output)
    test.assertEqual(status, 0, output)
    return output, parse_facts(output, "TK")


def graphics_errors(output: str) -> list[str]:
    return [line for line in output.splitlines()
            if "ERROR" in line and "Not supported by this build" not in line]


class UefiGraphicsTest(unittest.TestCase):
    def assert_describes(self, facts: dict, width: int, height: int, output: str) -> None:
        """The record describes the mode: its geometry, the colour layout of
        ramfb, a frame buffer inside RAM in memory the map keeps from the
        kernel, and the record itself in ACPI-reclaim memory."""
        expected = {
            "uefi_display": "ok",
            "uefi_display_width": width,
            "uefi_display_height": height,
            "uefi_display_depth": 32,
            "uefi_display_line_length": width * 4,
            "uefi_display_size": width * 4 * height,
            "uefi_display_base_high": 0,
            "uefi_display_flags": DISPLAY_FILLED,
            "uefi_display_record_type": EFI_ACPI_RECLAIM_MEMORY,
            "uefi_display_frame_buffer_type": EFI_RESERVED_MEMORY_TYPE,
            "uefi_display_frame_buffer_mapped": "yes",
        }
        for colour, (size, position) in BGR_COLOURS.items():
            expected[f"uefi_display_{colour}_size"] = size
            expected[f"uefi_display_{colour}_position"] = position
        self.assertEqual({key: facts.get(key) for key in expected}, expected, output)
        base = facts["uefi_display_base_low"]
        self.assertTrue(RAM_START <= base and base + width * 4 * height <= RAM_START
                        + (RAM_MIB << 20), f"frame buffer at {base:#x}, outside RAM")

    def test_offered_mode(self):
        output, facts = boot(self, "video=efifb:800x600")
        self.assert_describes(facts, 800, 600, output)
        self.assertEqual(graphics_errors(output), [])

    def test_mode_change(self):
        output, facts = boot(self, "video=efifb:1024x768")
        self.assert_describes(facts, 1024, 768, output)
        self.assertEqual(graphics_errors(output), [])

    def test_mode_not_offered(self):
        output, facts = boot(self, "video=efifb:1024x768-rgb")
        self.assertEqual(graphics_errors(output),
                         ["EFI stub: ERROR: Couldn't find requested mode"])
        self.assert_describes(facts, 800, 600, output)

    def test_mode_number_beyond_the_modes(self):
        output, facts = boot(self, "video=efifb:mode=999")
        self.assertEqual(graphics_errors(output), ["EFI stub: ERROR: Requested mode is invalid"])
        self.assert_describes(facts, 800, 600, output)

    def test_list_goes_on_at_a_key(self):
        started = time.monotonic()
        output, facts = boot(self, "video=efifb:list", replies=[(KEY_PROMPT, b" ")])
        elapsed = time.monotonic() - started
        self.assertIn(MODE_LIST, output.encode(), output)
        self.assertLess(elapsed, KEY_WAIT_SECONDS, "the key did not end the wait")
        self.assertEqual(graphics_errors(output), [])
        self.assert_describes(facts, 800, 600, output)

    def test_list_goes_on_after_ten_seconds(self):
        started = time.monotonic()
        output, facts = boot(self, "video=efifb:list")
        self.assertGreaterEqual(time.monotonic() - started, KEY_WAIT_SECONDS)
        self.assertIn(MODE_LIST, output.encode(), output)
        self.assertEqual(graphics_errors(output), [])
        self.assert_describes(facts, 800, 600, output)

    def test_no_linear_frame_buffer(self):
        # Even a list is not shown: there is no output it could describe.
        output, facts = boot(self, "video=efifb:list", devices=BLIT_ONLY)
        self.assertEqual(facts.get("uefi_display"), "none", output)
        self.assertNotIn("graphics modes", output)
        self.assertEqual(graphics_errors(output), [])


if __name__ == "__main__":
    unittest.main()
