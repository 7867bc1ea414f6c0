"""The image started from FAT volumes by the firmware's own shell, with a
command line, into the test kernel; and the device tree that "dtb=" names
on those volumes, which the kernel receives in place of the firmware's
(Debian's edk2 has Secure Boot off). A name is a path on the image's own
volume or device-path text naming another volume and a file on it. A file
that is missing or no whole tree ends the boot: the loader says why, gives
back what it took and returns to the firmware.

VARKO_IMAGE and VARKO_IMAGE_ELF name the image and its ELF."""
import os
import re
import subprocess
import unittest

from qemu_run import Boot, ImageInfo, Result, judge, parse_facts
from test_uefi_road import handed_over_plan, uefi_problems
from uefi_firmware import VOLUME_IMAGE_NAME, boot_from_volume, returned_status, volume_device_path

KERNEL_PASSED = b"TK verdict=pass"
FROM_THE_FILE = "EFI stub: Using DTB from command line\r\n"
FROM_THE_FIRMWARE = "EFI stub: Using DTB from configuration table\r\n"
EFI_LOAD_ERROR = 0x80000001
# What the shell's memmap says of the loader's data pages.
LOADER_DATA_PAGES = re.compile(r"LoaderData:\s+(\d+) Pages")


def tree_with_marker(marker: str) -> bytes:
    """A small tree of the test's own; the test kernel reports the marker
    it finds in /chosen."""
    source = ("/dts-v1/;\n/ {\n  #address-cells = <2>;\n  #size-cells = <2>;\n"
              "  model = \"varko test board\";\n"
              f"  chosen {{ varko,test-marker = \"{marker}\"; }};\n}};\n")
    return subprocess.run(["dtc", "-I", "dts", "-O", "dtb"], input=source.encode(),
                          check=True, capture_output=True).stdout


def shell_line(options: str) -> str:
    """The load options as the shell passes them: its whole line."""
    return f"\\{VOLUME_IMAGE_NAME} {options}"


class UefiVolumeStartTest(unittest.TestCase):
    image = os.environ["VARKO_IMAGE"]

    def test_started_by_the_shell_with_its_command_line(self):
        status, output = boot_from_volume(self.image, options="console=ttyAMA0 root=/dev/vda",
                                          extra_volumes=[{"unused/file": b"x"}])
        text = output.decode(errors="replace")
        self.assertEqual(status, 0, text)
        self.assertIn(KERNEL_PASSED, output, text)
        self.assertEqual(parse_facts(text, "TK").get("uefi_bootargs"),
                         shell_line("console=ttyAMA0 root=/dev/vda"), text)
        self.assertIsNone(returned_status(output), "the kernel, not the shell, ended the run")


class UefiDeviceTreeFileTest(unittest.TestCase):
    image = ImageInfo.load(os.environ["VARKO_IMAGE"], os.environ["VARKO_IMAGE_ELF"])

    def boot_into_the_kernel(self, options: str, **volumes) -> tuple[str, dict]:
        """Boots from the volumes and judges the whole hand-over as the
        road's own test does; the console and the kernel's facts."""
        status, raw = boot_from_volume(self.image.path, options=options, **volumes)
        output = raw.decode(errors="replace")
        facts = parse_facts(output, "TK")
        result = Result(Boot(self.image), handed_over_plan(self.image, output, facts), status,
                        output, facts, {}, [])
        problems = judge(result) + uefi_problems(output, facts, shell_line(options),
                                                 "packed", "virtual")
        self.assertEqual(problems, [], output)
        return output, facts

    def test_file_on_the_images_volume(self):
        options = "console=ttyAMA0 efi=debug dtb=/boot/dtbs/board.dtb"
        output, facts = self.boot_into_the_kernel(
            options, files={"boot/dtbs/board.dtb": tree_with_marker("from the image's volume")})
        self.assertIn(FROM_THE_FILE, output)
        self.assertEqual(facts.get("uefi_tree_marker"), "from the image's volume", output)

    def test_file_named_by_device_path_text_on_a_second_volume(self):
        # The same name on the image's volume holds another tree: the text,
        # not the plain path, must decide.
        options = f"efi=debug dtb={volume_device_path(1)}/\\trees\\b.dtb"
        output, facts = self.boot_into_the_kernel(
            options, files={"trees/b.dtb": tree_with_marker("wrong volume")},
            extra_volumes=[{"trees/b.dtb": tree_with_marker("from the second volume")}])
        self.assertIn(FROM_THE_FILE, output)
        self.assertEqual(facts.get("uefi_tree_marker"), "from the second volume", output)

    def test_without_the_option_the_firmwares_tree(self):
        output, facts = self.boot_into_the_kernel(
            "efi=debug", files={"board.dtb": tree_with_marker("unused")})
        self.assertIn(FROM_THE_FIRMWARE, output)
        self.assertEqual(facts.get("uefi_tree_marker"), "(none)", output)

    def test_a_file_that_cannot_be_used_ends_the_boot(self):
        whole = tree_with_marker("cut short")
        cases = [
            ("missing", "dtb=\\boot\\missing.dtb", {},
             "EFI stub: ERROR: Failed to open file: boot\\missing.dtb\r\n"
             "EFI stub: ERROR: Failed to load device tree!\r\n"),
            ("shorter than its header says", "dtb=short.dtb", {"short.dtb": whole[:64]},
             FROM_THE_FILE + "EFI stub: Exiting boot services...\r\n"
             "EFI stub: ERROR: Truncated device tree! foo!\r\n"
             "EFI stub: ERROR: Unable to construct new device tree.\r\n"),
        ]
        loader_pages = {}
        for what, options, files, messages in cases:
            with self.subTest(what):
                status, raw = boot_from_volume(self.image.path, options=options, files=files,
                                               shell_commands=["memmap"],
                                               after_commands=["memmap"])
                output = raw.decode(errors="replace")
                self.assertIn(messages + "EFI stub: ERROR: Failed to update FDT and exit boot "
                              "services\r\n", output)
                self.assertEqual(returned_status(raw), EFI_LOAD_ERROR, output)
                self.assertNotIn("TK ", output, "the kernel never ran")
                self.assertEqual(status, 0, "the shell powered off after the image returned")
                # The kernel's window, the file and the tree's buffer given
                # back; what stays are the small records published for the
                # kernel, the same in both cases.
                before, after = (int(n) for n in LOADER_DATA_PAGES.findall(output))
                self.assertLess(after - before, 8, output)
                loader_pages[what] = after
        self.assertEqual(len(set(loader_pages.values())), 1,
                         f"the loaded file's pages stay behind: {loader_pages}")


if __name__ == "__main__":
    unittest.main()
