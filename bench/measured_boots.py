"""The boots the benchmark measures, each under QEMU with the instruction
counter, in exactly reproducible time (-icount: the guest's clock follows
its instruction count, so firmware timers fire at the same instruction in
every run):

  reference     the reference decoder alone, from xz_dec_init to the return
                from xz_dec_end;
  boot loader   the test boot loader starts the image at its first byte
                (placed where it must copy itself, or where it need not), to
                the kernel's first instruction;
  UEFI          the firmware starts the image as an application, from
                uefi_image_entry to the kernel's first instruction.

Every boot is cut into three phases at the same two marks, the decoder's
first instruction and its return: before the decoder, the decoder, after
it. A boot whose kernel did not pass its own checks yields no figures."""
from __future__ import annotations

import dataclasses
import pathlib
import shutil
import subprocess
import sys
import tempfile
from typing import Optional

from instruction_profile import Profile, ProfileError, Program, plugin_option

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "system"))
import qemu_run  # noqa: E402
import uefi_firmware  # noqa: E402

ICOUNT = ["-icount", "shift=0,sleep=off"]
MACHINE, CPU, MEMORY_MIB = "virt", "cortex-a15", 512
TIMEOUT = 300
# The firmware starts the image within seconds: an image that does not
# reach the kernel has returned to it, where nothing more happens.
UEFI_TIMEOUT = 120
# A UEFI image lies at a 4 KiB boundary; the UEFI loader puts the kernel
# at a 2 MiB boundary plus the kernel's offset.
UEFI_IMAGE_ALIGNMENT_MASK = 0xFFF
UEFI_KERNEL_MASK = 0x1FFFFF

DECODER_START = "xz_dec_init"
DECODER_END = "xz_dec_end"


class BootError(Exception):
    """A measured boot did not end in a kernel that passed its checks."""


class Unavailable(Exception):
    """This build cannot take the road at all."""


@dataclasses.dataclass(frozen=True)
class Measured:
    name: str
    profile: Profile
    bases: list[int]              # where the program's copies ran
    dirty: list[tuple[int, int]]  # RAM the boot changed (pattern-filled boots)
    heap: Optional[tuple[int, int]] = None  # the scratch heap that was used
    facts: dict = dataclasses.field(default_factory=dict)  # what the program reported


def decoder_marks(program: Program, base: int) -> list[str]:
    return [hex(base + program.address(DECODER_START)),
            hex(base + program.return_from_only_call(DECODER_END))]


def read_profile(path: pathlib.Path, name: str, marks: int, output: str) -> Profile:
    if not path.exists():
        raise BootError(f"{name}: the instruction counter wrote nothing\n{output}")
    profile = Profile.read(path)
    if len(profile.marks) != marks:
        raise BootError(f"{name}: passed {len(profile.marks)} of its {marks} marks\n{output}")
    return profile


def run_qemu(command: list[str], name: str) -> str:
    """Runs a QEMU command line that ends itself in time (under `timeout`)."""
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    if result.returncode != 0:
        raise BootError(f"{name}: QEMU exited with status {result.returncode}\n{result.stdout}")
    return result.stdout


def reference(program: Program, binary: pathlib.Path, plugin: pathlib.Path) -> Measured:
    name = "reference decoder"
    with tempfile.TemporaryDirectory(prefix="varko-bench-") as scratch:
        out = pathlib.Path(scratch) / "counts"
        command = ["timeout", "--kill-after=5", str(TIMEOUT), qemu_run.QEMU, "-M", MACHINE,
                   "-cpu", CPU, "-m", str(MEMORY_MIB), "-display", "none", "-monitor", "none",
                   "-serial", "none", "-semihosting-config", "enable=on,target=native",
                   *ICOUNT, "-kernel", str(binary),
                   *plugin_option(plugin, decoder_marks(program, 0), out)]
        output = run_qemu(command, name)
        facts = qemu_run.parse_facts(output, "RD")
        if facts.get("verdict") != "pass":
            raise BootError(f"{name}: did not decode the payload\n{output}")
        profile = read_profile(out, name, 2, output)
    return Measured(name, profile, [0], [], facts=facts)


def boot_loader(name: str, image: qemu_run.ImageInfo, program: Program, loader: pathlib.Path,
                load_address: int, kernel_word: int, plugin: pathlib.Path) -> Measured:
    setup = qemu_run.LoaderSetup(binary=loader, load_address=load_address)
    run = qemu_run.Boot(image, MACHINE, CPU, MEMORY_MIB, setup, timeout=TIMEOUT)
    plan = qemu_run.plan(run)
    bases = list(plan.bases().values())
    decoding_base = bases[-1]
    with tempfile.TemporaryDirectory(prefix="varko-bench-") as scratch:
        out = pathlib.Path(scratch) / "counts"
        marks = [hex(plan.load_address), *decoder_marks(program, decoding_base),
                 f"{plan.kernel_address:#x}/0xffffffff:{kernel_word:#x}"]
        run = dataclasses.replace(run, qemu_options=(*ICOUNT, *plugin_option(plugin, marks, out)))
        result = qemu_run.boot(run)
        problems = qemu_run.judge(result)
        if problems:
            raise BootError(f"{name}: " + "; ".join(problems) + "\n" + result.output)
        profile = read_profile(out, name, 4, result.output)
    heap_start = decoding_base + image.offset("boot_stack_top")
    return Measured(name, profile, bases, result.dirty,
                    (heap_start, heap_start + qemu_run.SCRATCH_HEAP_SIZE))


def uefi(image: qemu_run.ImageInfo, program: Program, kernel_word: int,
         plugin: pathlib.Path) -> Measured:
    name = "UEFI road"
    try:
        program.return_from_only_call("uefi_handoff_entry")
    except ProfileError:
        raise Unavailable("this build's UEFI loader never hands over to the unpacker") from None
    entry = program.address("uefi_image_entry")
    relative = [program.address(DECODER_START) - entry,
                program.return_from_only_call(DECODER_END) - entry]
    with tempfile.TemporaryDirectory(prefix="varko-bench-") as scratch:
        out = pathlib.Path(scratch) / "counts"
        variables = pathlib.Path(scratch) / "vars.fd"
        shutil.copyfile(uefi_firmware.FIRMWARE_VARS, variables)
        marks = [f"{entry:#x}/{UEFI_IMAGE_ALIGNMENT_MASK:#x}:{program.word(entry):#x}",
                 *(f"{'+' if d >= 0 else '-'}{abs(d):#x}" for d in relative),
                 f"{qemu_run.KERNEL_TEXT_OFFSET:#x}/{UEFI_KERNEL_MASK:#x}:{kernel_word:#x}"]
        command = uefi_firmware.qemu_command(image.path, variables, None, MEMORY_MIB,
                                             UEFI_TIMEOUT)
        # The test kernel reports and ends the run through semihosting.
        if "-semihosting-config" not in command:
            command += ["-semihosting-config", "enable=on,target=native"]
        output = run_qemu([*command, *ICOUNT, *plugin_option(plugin, marks, out)], name)
        facts = qemu_run.parse_facts(output, "TK")
        if facts.get("verdict") != "pass" or facts.get("checksum") != "ok":
            raise BootError(f"{name}: the kernel was not reached or failed its checks\n{output}")
        profile = read_profile(out, name, 4, output)
    image_base = profile.marks[0] - entry
    return Measured(name, profile, [image_base], [])
