"""A software TPM 2.0 (swtpm) for one boot: a fresh state folder, a control
socket that QEMU attaches to, and the process ended by its id when the boot
is over, however the boot ended.

    with software_tpm() as devices:
        status, output = boot_under_uefi(IMAGE, devices=devices)
"""
from __future__ import annotations

import contextlib
import pathlib
import subprocess
import tempfile
import time
from typing import Iterator

SWTPM = "swtpm"
# swtpm creates its socket within a fraction of a second.
START_TIMEOUT = 10


class SoftwareTpmError(Exception):
    """swtpm could not be started."""


def qemu_devices(socket: pathlib.Path) -> list[str]:
    """The QEMU arguments that attach a TPM behind the socket to the virt
    machine's TPM interface."""
    return ["-chardev", f"socket,id=chrtpm,path={socket}",
            "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
            "-device", "tpm-tis-device,tpmdev=tpm0"]


@contextlib.contextmanager
def software_tpm() -> Iterator[list[str]]:
    """Starts swtpm and yields the QEMU arguments that attach it."""
    with tempfile.TemporaryDirectory(prefix="swtpm-") as scratch:
        state = pathlib.Path(scratch) / "state"
        state.mkdir()
        socket = pathlib.Path(scratch) / "ctrl.sock"
        try:
            process = subprocess.Popen(
                # --terminate: it also ends with QEMU, should this process be
                # killed before it can end it.
                [SWTPM, "socket", "--tpm2", "--tpmstate", f"dir={state}",
                 "--ctrl", f"type=unixio,path={socket}", "--terminate"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except FileNotFoundError as missing:
            raise SoftwareTpmError(f"no {SWTPM} (package swtpm)") from missing
        try:
            deadline = time.monotonic() + START_TIMEOUT
            while not socket.exists():
                if process.poll() is not None or time.monotonic() > deadline:
                    said = (process.stdout.read().decode(errors="replace")
                            if process.poll() is not None else "timed out")
                    raise SoftwareTpmError(f"{SWTPM} did not open its socket: {said}")
                time.sleep(0.02)
            yield qemu_devices(socket)
        finally:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            process.stdout.close()
