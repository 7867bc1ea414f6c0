#!/usr/bin/env python3
"""System tests of the boot-loader road and of the direct UEFI hand-over:
the image booted under qemu-system-arm into the test kernel, which reports
what it was handed. Each case is one CTest test.

    boot_tests.py --list              names of all cases
    boot_tests.py --disabled          "name: reason" of cases that wait for
                                      a part of the image not built yet
    boot_tests.py --image IMG --elf ELF --loader BIN \\
                  --large-image IMG --large-elf ELF \\
                  --hyp-call-test BIN CASE

Other suites (hyp_tests.py) register their cases with `case` too and run
through the same main(), which serves the cases of the script it runs as.
"""
from __future__ import annotations

import argparse
import dataclasses
import pathlib
import struct
import subprocess
import sys
import tempfile
from typing import Callable, Optional

from qemu_gdbstub import CPSR, LR, GdbRemote
from qemu_run import (EARLY_CACHE_HEADROOM, MODES, PAGE_DIRECTORY_SIZE, PSR_I, PSR_MODE_MASK,
                      SCRATCH_HEAP_SIZE, Boot, Handoff, Hit, ImageInfo, LoaderSetup, Result,
                      describe, judge, pattern_word, routine_at)
import qemu_run

MACHINE, MEMORY_MIB = "virt", 192
RAM_START = 0x40000000
# The loader cases run in the second 128 MiB of RAM: the image's guess of
# the memory start is 0x48000000 there, clear of the loader at RAM + 64 KiB
# and of QEMU's tree at RAM + 96 MiB.
MEMORY_START = 0x48000000
KERNEL = MEMORY_START + 0x8000
# Where the entry's decisions show: the early-cache call, the restart in a
# copy, and the cleans (the last one is over the unpacked kernel).
DECISIONS = ("enable_caches", "resume_after_relocation", "flush_caches_range")


@dataclasses.dataclass(frozen=True)
class Build:
    image: ImageInfo
    large_image_files: tuple[str, str]   # read only by the cases that boot it
    loader: pathlib.Path
    hyp_call_test: pathlib.Path          # the bare-metal test of the HYP stub's calls
    scratch: pathlib.Path

    @property
    def large_image(self) -> ImageInfo:
        return ImageInfo.load(*self.large_image_files)


@dataclasses.dataclass(frozen=True)
class Case:
    run: Callable[[Build], list[str]]
    waits_for: Optional[str] = None      # disabled until that part exists

    @property
    def suite(self) -> str:
        """The module that registered it: "__main__" for the running script."""
        return self.run.__module__


CASES: dict[str, Case] = {}


def boot(run: Boot) -> Result:
    """qemu_run.boot, showing each boot for the test's log."""
    result = qemu_run.boot(run)
    print(describe(result), "\n")
    return result


def case(name: str, waits_for: Optional[str] = None):
    def register(function):
        CASES[name] = Case(function, waits_for)
        return function
    return register


def loader_boot(build: Build, load: int, image: Optional[ImageInfo] = None,
                trace=DECISIONS, until=(), on_hit=None, **setup) -> Result:
    return boot(Boot(image or build.image, MACHINE, None, MEMORY_MIB,
                     LoaderSetup(build.loader, load, **setup),
                     trace=trace, until=until, on_hit=on_hit))


def road_problems(result: Result, relocates: bool, caches: str) -> list[str]:
    """judge(), plus the road the entry took: whether it restarted in a
    copy, whether it turned the caches on before the overlap test (early)
    or only in the common tail (deferred), and the final clean."""
    problems = judge(result)
    p = result.plan
    if p.relocates != relocates or p.caches_deferred != (caches == "deferred"):
        problems.append(f"the case's load address does not give the road it names "
                        f"(plan: relocates={p.relocates}, deferred={p.caches_deferred})")
    restarted = any(h.copy == "relocated" for h in result.hits_of("resume_after_relocation"))
    if restarted != relocates:
        problems.append(f"self-relocation {'happened' if restarted else 'did not happen'}, "
                        f"expected {'one' if relocates else 'none'}")
    calls = result.hits_of("enable_caches")
    callers = [routine_at(result, h.registers[LR]) for h in calls]
    wanted = "boot_entry" if caches == "early" else "boot_common_tail"
    if [c for _, c in callers] != [wanted]:
        problems.append(f"enable_caches called from {callers or 'nowhere'}, "
                        f"expected once from {wanted}")
    flushes = result.hits_of("flush_caches_range")
    final = (flushes[-1].registers[0], flushes[-1].registers[1]) if flushes else None
    wanted_range = (p.kernel_address, p.kernel_address + result.run.image.decompressed_size)
    if final != wanted_range:
        shown = f"{final[0]:#x}-{final[1]:#x}" if final else "none"
        problems.append(f"last clean {shown}, expected the kernel "
                        f"{wanted_range[0]:#x}-{wanted_range[1]:#x}")
    return problems


# QEMU's own loader: the image at RAM + 64 KiB, the kernel 32 KiB into RAM
# over it, so the image must copy itself away first.
@case("qemu-loader")
def qemu_loader(build: Build) -> list[str]:
    result = boot(Boot(build.image, MACHINE, None, MEMORY_MIB, trace=DECISIONS))
    return road_problems(result, relocates=True, caches="early")


@case("qemu-loader-realistic-payload")
def qemu_loader_large(build: Build) -> list[str]:
    result = boot(Boot(build.large_image, MACHINE, None, MEMORY_MIB, trace=DECISIONS))
    return road_problems(result, relocates=True, caches="early")


@case("realistic-payload-footprint")
def large_footprint(build: Build) -> list[str]:
    result = loader_boot(build, KERNEL, image=build.large_image)
    return road_problems(result, relocates=True, caches="early")


# Load addresses at the entry's boundaries. Each names the road it must take.
def load_address_case(name: str, relocates: bool, caches: str,
                      load: Callable[[ImageInfo], int], **setup):
    def run(build: Build) -> list[str]:
        return road_problems(loader_boot(build, load(build.image), **setup), relocates, caches)
    case(name)(run)


def kernel_end_at_common_tail(image: ImageInfo) -> int:
    return KERNEL + image.decompressed_size - image.offset("boot_common_tail")


def stack_clear_of_kernel(image: ImageInfo) -> int:
    """The highest load address whose heap and page table stay below the kernel."""
    return KERNEL - image.offset("boot_stack_top") - SCRATCH_HEAP_SIZE - PAGE_DIRECTORY_SIZE


def early_cache_bound(image: ImageInfo) -> int:
    """The load address that puts the kernel exactly at the early-cache bound."""
    return KERNEL - image.offset("__bss_end") - EARLY_CACHE_HEADROOM


load_address_case("load-at-kernel-address", True, "early", lambda image: KERNEL)
load_address_case("load-just-below-kernel", True, "deferred", lambda image: KERNEL - 0x2000)
load_address_case("kernel-ends-at-common-tail", False, "early", kernel_end_at_common_tail)
load_address_case("kernel-ends-past-common-tail", True, "early",
                  lambda image: kernel_end_at_common_tail(image) - 4)

# Below the kernel by more than the image's size: the memory start must
# come from the tree then, above the running address's 128 MiB boundary.
USABLE_TREE = """/dts-v1/;
/ {
    #address-cells = <1>;
    #size-cells = <1>;
    chosen { varko,usable-memory-range = <0x48000000 0x04000000>; };
    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x0c000000>; };
};
"""
TREE_ADDRESS = 0x45000000


def with_usable_tree(name: str, relocates: bool, caches: str, load):
    def run(build: Build) -> list[str]:
        tree = build.scratch / "usable.dtb"
        subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(tree)],
                       input=USABLE_TREE, text=True, check=True)
        result = loader_boot(build, load(build.image), r2=TREE_ADDRESS,
                             blobs=((tree, TREE_ADDRESS),), memory_start=MEMORY_START)
        return road_problems(result, relocates, caches)
    case(name)(run)


with_usable_tree("load-far-below-kernel", False, "deferred", stack_clear_of_kernel)
# One 8-byte step: sp stays 8-byte aligned, so one word alone would not move it.
with_usable_tree("load-one-step-too-close-below-kernel", True, "deferred",
                 lambda image: stack_clear_of_kernel(image) + 8)
with_usable_tree("load-at-early-cache-bound", False, "early", early_cache_bound)
with_usable_tree("load-inside-early-cache-bound", False, "deferred",
                 lambda image: early_cache_bound(image) + 4)


# A tree whose one property has a stored length that wraps the walk back
# onto its own tag: the memory-start check must give up on it and keep the
# guess, not loop with the MMU off.
LOOPING_PROPERTY_TREE = bytes.fromhex(
    "d00dfeed 00000056 00000038 00000054 00000028 00000011 00000010 00000000"
    "00000002 0000001c" + "00" * 16 +
    "00000001 00000000 00000003 fffffff4 00000000 00000002 00000009 7800")


@case("looping-tree-keeps-the-guess")
def looping_tree(build: Build) -> list[str]:
    tree = build.scratch / "looping.dtb"
    tree.write_bytes(LOOPING_PROPERTY_TREE)
    result = loader_boot(build, KERNEL, r2=TREE_ADDRESS, blobs=((tree, TREE_ADDRESS),))
    return road_problems(result, relocates=True, caches="early")


# Entry modes: every privileged mode with IRQ and FIQ unmasked (the image
# must mask them), user mode through the test loader's debug monitor.
for mode in ("svc", "sys", "irq", "fiq", "abt", "und", "usr"):
    load_address_case(f"enter-in-{mode}", True, "early", lambda image: KERNEL, mode=mode)


# A machine type and a tagged list of the boot loader's own: both handed
# on unchanged (QEMU's 0xFFFFFFFF would not show a kernel that got the
# UEFI machine type by mistake).
ATAGS_ADDRESS = RAM_START + 0x2000000
ATAG_CORE, ATAG_MEM, ATAG_NONE = 0x54410001, 0x54410002, 0
OWN_MACHINE_TYPE = 0x00000d4c


@case("own-machine-type-and-tagged-list")
def own_machine_type(build: Build) -> list[str]:
    tags = struct.pack("<5I", 5, ATAG_CORE, 0, 0x1000, 0)
    tags += struct.pack("<4I", 4, ATAG_MEM, MEMORY_MIB << 20, RAM_START)
    tags += struct.pack("<2I", 0, ATAG_NONE)
    path = build.scratch / "atags.bin"
    path.write_bytes(tags)
    result = loader_boot(build, KERNEL, r1=OWN_MACHINE_TYPE, r2=ATAGS_ADDRESS,
                         blobs=((path, ATAGS_ADDRESS),))
    return road_problems(result, relocates=True, caches="early")


@case("user-mode-without-monitor-stops")
def user_mode_stuck(build: Build) -> list[str]:
    """A monitor that answers but leaves the caller in user mode: the image
    must stop there and never reach the kernel."""
    result = loader_boot(build, KERNEL, mode="usr", monitor_switches=False, trace=(),
                         until=("stuck_in_user_mode", "kernel"))
    stops = [h.symbol for h in result.hits]
    if stops != ["stuck_in_user_mode"]:
        return [f"stopped at {stops or 'nothing'} (status {result.status}), "
                f"expected stuck_in_user_mode"]
    mode = result.hits[0].registers[CPSR] & PSR_MODE_MASK
    return [] if mode == MODES["usr"] else [f"stopped in mode {mode:#x}, not in user mode"]


# The UEFI hand-over entry called directly in SVC, with IRQ masked and FIQ
# not: the kernel must get the same masks, machine type 0xFFFFFFFF and the
# tree. The image lies away from the kernel's window, as under UEFI.
HANDOFF_IMAGE = 0x44000000
HANDOFF_KERNEL = MEMORY_START + 0x8000


@case("handoff-svc-mmu-off")
def handoff_mmu_off(build: Build) -> list[str]:
    return judge(loader_boot(build, HANDOFF_IMAGE, trace=(), masks=PSR_I,
                             handoff=Handoff(HANDOFF_KERNEL, mmu_on=False)))


def handoff_mmu_on(build: Build) -> Result:
    return loader_boot(build, HANDOFF_IMAGE, trace=(), masks=PSR_I,
                       handoff=Handoff(HANDOFF_KERNEL, mmu_on=True))


@case("handoff-svc-mmu-on")
def handoff_mmu_on_values(build: Build) -> list[str]:
    """Everything the kernel is handed; whether the MMU is off then is the
    next case's."""
    return judge(handoff_mmu_on(build), mmu_off=False)


@case("handoff-svc-mmu-on-kernel-gets-mmu-off")
def handoff_mmu_on_state(build: Build) -> list[str]:
    return judge(handoff_mmu_on(build))


# Damaged payloads: the image must stop in halt_with_message with the
# decoder's message, never reach the kernel, and never write past the
# kernel's end (the copy of the image lies only 0x900 bytes above it).
def damaged_copy(build: Build, name: str, damage: Callable[[bytearray, ImageInfo], None]):
    data = bytearray(build.image.path.read_bytes())
    damage(data, build.image)
    path = build.scratch / name
    path.write_bytes(data)
    return build.image.with_file(path)


def flip_byte(offset_in_stream: Callable[[int], int]):
    def damage(data: bytearray, image: ImageInfo) -> None:
        start = image.offset("kernel_payload")
        length = image.offset("decompressed_size_word") - start
        data[start + offset_in_stream(length)] ^= 0x40
    return damage


def change_size_word(delta: int):
    def damage(data: bytearray, image: ImageInfo) -> None:
        at = image.offset("decompressed_size_word")
        size = int.from_bytes(data[at:at + 4], "little") + delta
        data[at:at + 4] = size.to_bytes(4, "little")
    return damage


def damaged_payload_case(name: str, damage, message: str):
    def run(build: Build) -> list[str]:
        image = damaged_copy(build, name + ".img", damage)
        kernel_end = KERNEL + image.decompressed_size
        seen = {}

        def at_stop(gdb: GdbRemote, hit: Hit) -> bool:
            if hit.symbol == "halt_with_message":
                seen["message"] = gdb.read_string(hit.registers[0])
                # Nothing writes the gap between the kernel and the copy.
                seen["gap"] = gdb.read_memory(kernel_end, 0x100)
            return False

        result = loader_boot(build, KERNEL, image=image, trace=(),
                             until=("halt_with_message", "kernel"), on_hit=at_stop)
        stops = [h.symbol for h in result.hits]
        if stops != ["halt_with_message"]:
            return [f"stopped at {stops or 'nothing'} (status {result.status}), "
                    f"expected halt_with_message"]
        problems = []
        if seen["message"] != message:
            problems.append(f"halted with {seen['message']!r}, expected {message!r}")
        for i in range(0, len(seen["gap"]), 4):
            address = kernel_end + i
            if int.from_bytes(seen["gap"][i:i + 4], "little") != pattern_word(address):
                problems.append(f"the unpacker wrote past the kernel's end, at {address:#x}")
                break
        return problems
    case(name)(run)


CORRUPT = "XZ-compressed data is corrupt"
damaged_payload_case("payload-flipped-byte", flip_byte(lambda length: length // 2), CORRUPT)
damaged_payload_case("payload-not-xz", flip_byte(lambda length: 0),
                     "Input is not in the XZ format (wrong magic bytes)")
damaged_payload_case("payload-longer-than-size-word", change_size_word(-0x1000), CORRUPT)
damaged_payload_case("payload-shorter-than-size-word", change_size_word(4), CORRUPT)


# The checks themselves: a damaged kernel and a stray write must be seen.
@case("kernel-detects-damaged-kernel")
def kernel_checksum_fails(build: Build) -> list[str]:
    size = build.image.decompressed_size

    def damage(gdb: GdbRemote, hit: Hit) -> bool:
        byte = gdb.read_memory(hit.pc + size // 2, 1)[0]
        gdb.write_memory(hit.pc + size // 2, bytes([byte ^ 1]))
        return True

    result = boot(Boot(build.image, MACHINE, None, MEMORY_MIB, trace=("kernel",),
                       on_hit=damage))
    if result.kernel.get("checksum") != "bad" or result.status != 1:
        return [f"checksum {result.kernel.get('checksum')}, status {result.status}: "
                f"the kernel did not notice a flipped byte"]
    return []


STRAY_ADDRESS = RAM_START + 0x3000000


@case("stray-write-detected")
def stray_write(build: Build) -> list[str]:
    def scribble(gdb: GdbRemote, hit: Hit) -> bool:
        gdb.write_memory(STRAY_ADDRESS, b"\0\0\0\0")
        return True

    result = loader_boot(build, KERNEL, trace=("kernel",), on_hit=scribble)
    wanted = [f"stray write: {STRAY_ADDRESS:#x}-{STRAY_ADDRESS + 4:#x} changed, "
              f"outside the image's footprint"]
    problems = judge(result)
    return [] if problems == wanted else [f"verdict {problems}, expected {wanted}"]


def main(doc: str = __doc__) -> int:
    cases = {name: c for name, c in CASES.items() if c.suite == "__main__"}
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--disabled", action="store_true")
    parser.add_argument("--image")
    parser.add_argument("--elf")
    parser.add_argument("--large-image")
    parser.add_argument("--large-elf")
    parser.add_argument("--loader")
    parser.add_argument("--hyp-call-test")
    parser.add_argument("case", nargs="?", choices=sorted(cases))
    args = parser.parse_args()
    if args.list:
        print("\n".join(cases))
        return 0
    if args.disabled:
        print("\n".join(f"{name}: waits for {c.waits_for}"
                        for name, c in cases.items() if c.waits_for))
        return 0
    if not (args.case and args.image and args.elf and args.loader and args.large_image
            and args.large_elf and args.hyp_call_test):
        parser.error("a case and every build output are needed")
    with tempfile.TemporaryDirectory(prefix="varko-case-") as scratch:
        build = Build(ImageInfo.load(args.image, args.elf),
                      (args.large_image, args.large_elf),
                      pathlib.Path(args.loader), pathlib.Path(args.hyp_call_test),
                      pathlib.Path(scratch))
        problems = cases[args.case].run(build)
    for problem in problems:
        print("FAIL: " + problem)
    print("pass" if not problems else f"{len(problems)} problem(s)")
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
