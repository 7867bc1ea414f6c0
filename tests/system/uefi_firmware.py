"""Starts an image as an EFI application under Debian's edk2 build for
32-bit ARM (QEMU virt) and returns what the serial console showed.

Two ways in:

    output = start_under_uefi(IMAGE, append="quiet", until=b"...")
    status, output = boot_under_uefi(IMAGE, append="quiet")

start the image as QEMU's -kernel, which the firmware runs directly with
`append` as its load options;

    status, output = boot_from_volume(IMAGE, options="dtb=\\t.dtb",
                                      files={"t.dtb": TREE_BYTES},
                                      extra_volumes=[{"dir/b.dtb": PATH}],
                                      shell_commands=["setvar ..."])

puts the image as `VOLUME_IMAGE_NAME` and `files` on a FAT volume (the
first virtio disk, FS0 to the firmware's shell), each mapping of
`extra_volumes` on one more volume (FS1, FS2, ... in order;
`volume_device_path(n)` is the device-path text of volume n, 0 being the
image's), and lets the firmware's own shell start it from a startup.nsh:
first `shell_commands`, one shell line each, then "fs0:" and the image
with `options` as its command line, then a line that shows what the image
returned (`returned_status(output)` reads it back), `after_commands` and
a power-off. File
names on a volume use "/" between folders; a value is the file's bytes or
the path of a file to copy. The shell sees the command line first: its
own special characters (^ % # > | and quotes) keep their shell meaning.
The load options the image gets hold its own name first, as the shell
passes them ("\\varko.efi dtb=...").

Common arguments:
  devices   QEMU arguments added to the machine (for example
            ["-device", "virtio-rng-device"]).
  until     end the run as soon as this output has appeared; the status is
            then None.
  replies   (trigger, keys) pairs, answered in order: each `keys` is written
            to the serial console once its `trigger` has appeared after the
            previous reply's trigger. The volume boot answers the shell's
            five-second countdown itself before these.

The firmware console is the serial port; the test kernel's facts ("TK
key=value" lines) arrive on the same output. A run ends when `until` has
appeared, when QEMU exits (the test kernel powers off through semihosting;
after a volume boot the shell powers off once the image returned, and a
script line the shell cannot run ends it at once), or when the time is up
(status 124). Returning from a -kernel image lands in the
firmware's shell, which does not come back on its own: give `until`.
"""
from __future__ import annotations

import os
import pathlib
import re
import select
import shutil
import subprocess
import tempfile
import time
from typing import Mapping, Optional, Sequence, Union

QEMU = os.environ.get("VARKO_QEMU", "qemu-system-arm")
FIRMWARE_DIR = pathlib.Path(os.environ.get("VARKO_AAVMF_DIR", "/usr/share/AAVMF"))
FIRMWARE_CODE = FIRMWARE_DIR / "AAVMF32_CODE.fd"
FIRMWARE_VARS = FIRMWARE_DIR / "AAVMF32_VARS.fd"
# The firmware needs about a second to reach the image.
DEFAULT_TIMEOUT = 90

# The image's name on its volume, as the shell starts it.
VOLUME_IMAGE_NAME = "varko.efi"
# The shell waits five seconds for a key before it runs startup.nsh; any key
# but ESC lets it go on at once.
SHELL_COUNTDOWN = b" seconds to skip "
SHELL_COUNTDOWN_KEY = b" "
# The shell line after the image shows what it returned to the firmware.
RETURNED = re.compile(rb"image returned (0x[0-9A-Fa-f]+)")
# A script line the shell could not run (an image it cannot load) stops the
# script before the power-off: the shell then waits for input for ever.
SCRIPT_STOPPED = b"Script Error Status"
# Volume n is the virtio disk in PCI slot 1 + n of the root bus; pinned, so
# that devices added by a test take other slots and the shell's FS numbers
# follow the volumes' order.
FIRST_VOLUME_SLOT = 1

FileContent = Union[bytes, str, os.PathLike]
Reply = tuple[bytes, bytes]


class FirmwareRunError(Exception):
    """QEMU or the firmware could not be started as asked."""


def machine_command(vars_file, memory_mib: int, timeout: int) -> list[str]:
    """QEMU with the firmware and the serial console, nothing to boot yet."""
    return ["timeout", str(timeout), QEMU, "-M", "virt", "-cpu", "cortex-a15",
            "-m", str(memory_mib), "-net", "none",
            # The serial console and the test kernel's semihosting share
            # stdin and stdout; the test kernel ends the run through
            # semihosting.
            "-display", "none", "-monitor", "none",
            "-chardev", "stdio,mux=on,id=c0", "-serial", "chardev:c0",
            "-semihosting-config", "enable=on,target=native,chardev=c0",
            "-drive", f"if=pflash,format=raw,unit=0,file={FIRMWARE_CODE},readonly=on",
            "-drive", f"if=pflash,format=raw,unit=1,file={vars_file}",
            # No five-second wait for a key before the next boot option.
            "-boot", "menu=on,splash-time=0"]


def qemu_command(image, vars_file, append: str | None, memory_mib: int,
                 timeout: int, devices: Sequence[str] = ()) -> list[str]:
    command = machine_command(vars_file, memory_mib, timeout) + ["-kernel", str(image)]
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


def run_firmware(command: Sequence[str], until: Sequence[bytes] = (),
                 replies: Sequence[Reply] = (),
                 timeout: int = DEFAULT_TIMEOUT) -> tuple[Optional[int], bytes]:
    """Runs QEMU, answering `replies` on its serial input, until it exits
    (its status) or one of `until` appears (None); all its output."""
    qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    output = b""
    pending = list(replies)
    seen = 0  # where the next reply's trigger is looked for
    status = None
    deadline = time.monotonic() + timeout + 10
    try:
        while not any(end in output for end in until):
            if time.monotonic() > deadline:
                break
            ready, _, _ = select.select([qemu.stdout], [], [], 1.0)
            if not ready:
                continue
            chunk = os.read(qemu.stdout.fileno(), 65536)
            if not chunk:
                status = qemu.wait()
                break
            output += chunk
            while pending and pending[0][0] in output[seen:]:
                trigger, keys = pending.pop(0)
                seen = output.index(trigger, seen) + len(trigger)
                try:
                    qemu.stdin.write(keys)
                    qemu.stdin.flush()
                except BrokenPipeError:
                    pass
    finally:
        if qemu.poll() is None:
            qemu.terminate()  # timeout passes it on to QEMU
        qemu.wait()
        for pipe in (qemu.stdin, qemu.stdout):
            try:
                pipe.close()
            except BrokenPipeError:
                pass
    return status, output


def boot_under_uefi(image, append: str | None = None, memory_mib: int = 1024,
                    timeout: int = DEFAULT_TIMEOUT, devices: Sequence[str] = (),
                    replies: Sequence[Reply] = ()) -> tuple[int, bytes]:
    """QEMU's exit status (124 when the time ran out) and all its output,
    for a run that ends by itself: the test kernel powers off."""
    with tempfile.TemporaryDirectory() as scratch:
        vars_file = fresh_variable_store(pathlib.Path(scratch))
        status, output = run_firmware(
            qemu_command(image, vars_file, append, memory_mib, timeout, devices),
            replies=replies, timeout=timeout)
    return (124 if status is None else status), output


def start_under_uefi(image, until: bytes, append: str | None = None, memory_mib: int = 1024,
                     timeout: int = DEFAULT_TIMEOUT, devices: Sequence[str] = (),
                     replies: Sequence[Reply] = ()) -> bytes:
    """The serial output up to and including `until`, or all of it when the
    time ran out first."""
    with tempfile.TemporaryDirectory() as scratch:
        vars_file = fresh_variable_store(pathlib.Path(scratch))
        _, output = run_firmware(
            qemu_command(image, vars_file, append, memory_mib, timeout, devices),
            until=[until], replies=replies, timeout=timeout)
    return output


def file_bytes(content: FileContent) -> bytes:
    return content if isinstance(content, bytes) else pathlib.Path(content).read_bytes()


def run_tool(*command: str) -> None:
    try:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except FileNotFoundError:
        raise FirmwareRunError(f"no {command[0]} (packages mtools and dosfstools)") from None
    except subprocess.CalledProcessError as error:
        raise FirmwareRunError(f"{' '.join(command)}: {error.stderr.decode(errors='replace')}")


def make_fat_volume(path: pathlib.Path, files: Mapping[str, FileContent]) -> None:
    """A FAT disk image without a partition table holding `files`."""
    contents = {name.strip("/"): file_bytes(content) for name, content in files.items()}
    # Room for the files, their clusters' slack and the tables.
    kib = 1024 + sum(len(data) // 1024 + 8 for data in contents.values())
    run_tool("mkfs.vfat", "-C", str(path), str(kib))
    folders = sorted({"/".join(parts[:n]) for parts in (name.split("/") for name in contents)
                      for n in range(1, len(parts))})
    for folder in folders:
        run_tool("mmd", "-i", str(path), f"::/{folder}")
    for name, data in contents.items():
        source = path.with_name(path.name + ".file")
        source.write_bytes(data)
        run_tool("mcopy", "-i", str(path), str(source), f"::/{name}")
        source.unlink()


def volume_device_path(index: int) -> str:
    """The device-path text of volume `index` (0: the image's volume)."""
    return f"PciRoot(0x0)/Pci({FIRST_VOLUME_SLOT + index:#x},0x0)"


def startup_script(options: str, shell_commands: Sequence[str],
                   after_commands: Sequence[str] = ()) -> bytes:
    lines = [*shell_commands, "fs0:", f"\\{VOLUME_IMAGE_NAME} {options}".rstrip(),
             "echo image returned %lasterror%", *after_commands, "reset -s"]
    return "".join(line + "\r\n" for line in lines).encode()


def volume_arguments(volumes: Sequence[pathlib.Path]) -> list[str]:
    arguments = []
    for index, volume in enumerate(volumes):
        arguments += ["-drive", f"if=none,id=volume{index},format=raw,file={volume}",
                      "-device", f"virtio-blk-pci,drive=volume{index},"
                                 f"addr={FIRST_VOLUME_SLOT + index:#x}"]
    return arguments


def boot_from_volume(image, options: str = "", files: Mapping[str, FileContent] = {},
                     extra_volumes: Sequence[Mapping[str, FileContent]] = (),
                     shell_commands: Sequence[str] = (), after_commands: Sequence[str] = (),
                     devices: Sequence[str] = (),
                     until: bytes | None = None, replies: Sequence[Reply] = (),
                     memory_mib: int = 1024, timeout: int = DEFAULT_TIMEOUT,
                     vars_file: os.PathLike | None = None) -> tuple[Optional[int], bytes]:
    """QEMU's exit status (None when it ended at `until` or the shell could
    not start the image, 124 when the time ran out) and all its output, for
    the image started by the firmware's shell from a FAT volume. The
    firmware keeps its variables in `vars_file` when one is given (from
    `fresh_variable_store`, for boots that follow each other), else in a
    fresh copy for this run."""
    if VOLUME_IMAGE_NAME in (name.strip("/") for name in files):
        raise FirmwareRunError(f"{VOLUME_IMAGE_NAME} is the image's own name on its volume")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        vars_file = vars_file or fresh_variable_store(scratch)
        first = {VOLUME_IMAGE_NAME: image,
                 "startup.nsh": startup_script(options, shell_commands, after_commands),
                 **files}
        volumes = []
        for index, contents in enumerate([first, *extra_volumes]):
            volumes.append(scratch / f"volume{index}.img")
            make_fat_volume(volumes[-1], contents)
        command = (machine_command(vars_file, memory_mib, timeout) + volume_arguments(volumes)
                   + list(devices))
        return run_firmware(command, until=[SCRIPT_STOPPED] + ([until] if until else []),
                            replies=[(SHELL_COUNTDOWN, SHELL_COUNTDOWN_KEY), *replies],
                            timeout=timeout)


def returned_status(output: bytes) -> Optional[int]:
    """What the image returned to the shell, or None when it never did."""
    found = RETURNED.search(output)
    return int(found.group(1), 16) if found else None
