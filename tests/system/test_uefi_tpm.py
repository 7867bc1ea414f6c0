"""Measured boot under Debian's edk2 with a software TPM (swtpm): the
loader measures the raw load options and the initial RAM disk from the
firmware's load-file-2 provider into PCR 9 as tagged events, and copies the
firmware's event log for the kernel. The test kernel walks the copy from
its "Spec ID Event03" header to its end and the firmware's final-events
table after the bytes the copy counted, and reports each of the loader's
events with its SHA-256 digest; the host compares the digests with SHA-256
of the bytes it handed the firmware. Without a TPM nothing is published or
said.

VARKO_IMAGE and VARKO_IMAGE_ELF name the image and its ELF."""
import hashlib
import unittest

import test_uefi_initrd
from software_tpm import software_tpm

TCG2_FORMAT = 2
PCR = 9
EV_EVENT_TAG = 6
MEASURED_INITRD = "EFI stub: Measured initrd data into PCR 9\r\n"
APPEND = "console=ttyAMA0 efi=debug"


def load_options(append: str) -> bytes:
    """The load options as the firmware stores them: UCS-2 with the NUL,
    after QEMU's own " initrd=initrd"."""
    return (append + test_uefi_initrd.FIRMWARE_OPTION + "\0").encode("utf-16-le")


class MeasuredBoot(test_uefi_initrd.InitrdBoot):
    def expect_event(self, facts: dict, prefix: str, where: str, data: str, measured: bytes,
                     output: str) -> None:
        found = {key: facts.get(prefix + key)
                 for key in ("", "_pcr", "_type", "_data", "_sha256")}
        self.assertEqual(found, {"": where, "_pcr": PCR, "_type": EV_EVENT_TAG, "_data": data,
                                 "_sha256": hashlib.sha256(measured).hexdigest()}, output)

    def test_with_a_tpm(self):
        with software_tpm() as tpm:
            output, facts = self.boot(APPEND, tpm)
        copy = {key: facts.get("uefi_tpm_log" + key)
                for key in ("", "_format", "_tail", "_header", "_walk")}
        self.assertEqual(copy, {"": "yes", "_format": TCG2_FORMAT, "_tail": "zero",
                                "_header": "Spec ID Event03", "_walk": "whole"}, output)
        self.assertGreater(facts.get("uefi_tpm_log_entries"), 1, output)
        self.assertEqual(facts.get("uefi_tpm_final_events_walk"), "whole", output)
        # The options are measured before the copy is taken, the disk after.
        self.expect_event(facts, "uefi_tpm_options", "log", "LOADED_IMAGE::LoadOptions",
                          load_options(APPEND), output)
        self.expect_event(facts, "uefi_tpm_initrd", "final", "Varko initrd", self.disk, output)
        self.assertIn(MEASURED_INITRD, output)
        self.assertNotIn("WARNING", output)

    def test_without_a_tpm(self):
        output, facts = self.boot(APPEND)
        self.assertEqual(facts.get("uefi_tpm_log"), "none", output)
        loader_lines = [line for line in output.splitlines() if line.startswith("EFI stub: ")]
        self.assertEqual([line for line in loader_lines
                          if "TPM" in line or "easure" in line or "event log" in line], [],
                         output)


if __name__ == "__main__":
    unittest.main()
