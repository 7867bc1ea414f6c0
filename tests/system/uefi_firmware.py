"""Starts an image as an EFI application under Debian's edk2 build for
32-bit ARM (QEMU virt), which runs a -kernel PE image directly, and returns
what the serial console showed.

    output = start_under_uefi(IMAGE, append="quiet", until=b"...")
    status, output = boot_under_uefi(IMAGE, append="quiet")

`devices` are QEMU arguments added to the machine (for example
["-device", "virtio-rng-device"]).

The firmware console is the serial port; the test kernel's facts ("TK
key=value" lines) arrive on the same output. The run ends when `until` has
appeared (after the firmware got control back, for example), when QEMU
exits (the test kernel powers off through semihosting), or when the time is
up; returning from the application lands in the firmware's shell, which
does not come back on its own.
"""
from __future__ import annotations

import os
import pathlib
import select
import shutil
import subprocess
import tempfile
import time
from typing import Sequence

QEMU = os.environ.get("VARKO_QEMU", "qemu-system-arm")
FIRMWARE_DIR = pathlib.Path(os.environ.get("VARKO_AAVMF_DIR", "/usr/share/AAVMF"))
FIRMWARE_CODE = FIRMWARE_DIR / "AAVMF32_CODE.fd"
FIRMWARE_VARS = FIRMWARE_DIR / "AAVMF32_VARS.fd"
# The firmware needs about a second to reach the image.
DEFAULT_TIMEOUT = 90


class FirmwareRunError(Exception):
    """QEMU or the firmware could not be started as asked."""


def qemu_command(image, vars_file, append: str | None, memory_mib: int,
                 timeout: int, devices: Sequence[str] = ()) -> list[str]:
    command = ["timeout", str(timeout), QEMU, "-M", "virt", "-cpu", "cortex-a15",
               "-m", str(memory_mib), "-net", "none",
               # The serial console and the test kernel's semihosting share
               # stdout; the test kernel ends the run through semihosting.
               "-display", "none", "-monitor", "none",
               "-chardev", "stdio,mux=on,id=c0", "-serial", "chardev:c0",
               "-semihosting-config", "enable=on,target=native,chardev=c0",
               "-drive", f"if=pflash,format=raw,unit=0,file={FIRMWARE_CODE},readonly=on",
               "-drive", f"if=pflash,format=raw,unit=1,file={vars_file}",
               # No five-second wait for a key before the next boot option.
               "-boot", "menu=on,splash-time=0",
               "-kernel", str(image)]
    if append is not None:
        command += ["-append", append]
    return command + list(devices)


def fresh_variable_store(scratch: pathlib.Path) -> pathlib.Path:
    """A copy of the firmware's variable store for one run."""
    for firmware_file in (FIRMWARE_CODE, FIRMWARE_VARS):
        if not firmware_file.is_file():
            raise FirmwareRunError(f"no firmware file {firmware_file} (package qemu-efi-arm)")
    vars_file = scratch / "vars.fd"
    shutil.copyfile(FIRMWARE_VARS, vars_file)
    return vars_file


def boot_under_uefi(image, append: str | None = None, memory_mib: int = 1024,
                    timeout: int = DEFAULT_TIMEOUT,
                    devices: Sequence[str] = ()) -> tuple[int, bytes]:
    """QEMU's exit status (124 when the time ran out) and all its output,
    for a run that ends by itself: the test kernel powers off."""
    with tempfile.TemporaryDirectory() as scratch:
        vars_file = fresh_variable_store(pathlib.Path(scratch))
        done = subprocess.run(qemu_command(image, vars_file, append, memory_mib, timeout,
                                           devices),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
    return done.returncode, done.stdout


def start_under_uefi(image, until: bytes, append: str | None = None, memory_mib: int = 1024,
                     timeout: int = DEFAULT_TIMEOUT, devices: Sequence[str] = ()) -> bytes:
    """The serial output up to and including `until`, or all of it when the
    time ran out first."""
    with tempfile.TemporaryDirectory() as scratch:
        vars_file = fresh_variable_store(pathlib.Path(scratch))
        qemu = subprocess.Popen(qemu_command(image, vars_file, append, memory_mib, timeout,
                                             devices),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        output = b""
        deadline = time.monotonic() + timeout
        try:
            while until not in output and time.monotonic() < deadline:
                ready, _, _ = select.select([qemu.stdout], [], [], 1.0)
                if not ready:
                    continue
                chunk = os.read(qemu.stdout.fileno(), 65536)
                if not chunk:
                    break
                output += chunk
        finally:
            qemu.terminate()
            qemu.wait()
            qemu.stdout.close()
    return output
