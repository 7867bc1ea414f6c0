"""System tests of the boot-loader road: the image booted under
qemu-system-arm, by QEMU's own loader or the test boot loader, into the
test kernel, which reports what it was handed. Load addresses at each of
the entry's boundaries, every entry mode, the boot loader's own machine
type and tagged list, memory starts from the boot loader's tree, damaged
payloads, and the test kernel's own checks. One CTest test a case."""
from __future__ import annotations

import struct
import subprocess
import unittest
from typing import Callable

from fixed_numbers import (EARLY_CACHE_HEADROOM, PAGE_DIRECTORY_SIZE, PSR_MODE_MASK, PSR_MODES,
                           SCRATCH_HEAP_SIZE)
from loader_boots import (DECISIONS, KERNEL, MACHINE, MEMORY_MIB, MEMORY_START, RAM_START, Build,
                          LoaderBootTest, boot, case_adder, loader_boot, road_problems)
from qemu_gdbstub import CPSR, GdbRemote
from qemu_run import Boot, Hit, ImageInfo, LoaderSetup, judge, pattern_word


class BootLoaderRoadTest(LoaderBootTest):
    """The cases below, each a test method of its own."""


case = case_adder(BootLoaderRoadTest)


# QEMU's own loader: the image at RAM + 64 KiB, the kernel 32 KiB into RAM
# over it, so the image must copy itself away first.
@case("qemu_loader")
def qemu_loader(build: Build) -> list[str]:
    result = boot(Boot(build.image, MACHINE, None, MEMORY_MIB, trace=DECISIONS))
    return road_problems(result, relocates=True, caches="early")


@case("qemu_loader_realistic_payload")
def qemu_loader_large(build: Build) -> list[str]:
    result = boot(Boot(build.large_image, MACHINE, None, MEMORY_MIB, trace=DECISIONS))
    return road_problems(result, relocates=True, caches="early")


@case("realistic_payload_footprint")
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


load_address_case("load_at_kernel_address", True, "early", lambda image: KERNEL)
load_address_case("load_just_below_kernel", True, "deferred", lambda image: KERNEL - 0x2000)
load_address_case("kernel_ends_at_common_tail", False, "early", kernel_end_at_common_tail)
load_address_case("kernel_ends_past_common_tail", True, "early",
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


with_usable_tree("load_far_below_kernel", False, "deferred", stack_clear_of_kernel)
# One 8-byte step: sp stays 8-byte aligned, so one word alone would not move it.
with_usable_tree("load_one_step_too_close_below_kernel", True, "deferred",
                 lambda image: stack_clear_of_kernel(image) + 8)
with_usable_tree("load_at_early_cache_bound", False, "early", early_cache_bound)
with_usable_tree("load_inside_early_cache_bound", False, "deferred",
                 lambda image: early_cache_bound(image) + 4)


# A tree whose one property has a stored length that wraps the walk back
# onto its own tag: the memory-start check must give up on it and keep the
# guess, not loop with the MMU off.
LOOPING_PROPERTY_TREE = bytes.fromhex(
    "d00dfeed 00000056 00000038 00000054 00000028 00000011 00000010 00000000"
    "00000002 0000001c" + "00" * 16 +
    "00000001 00000000 00000003 fffffff4 00000000 00000002 00000009 7800")


@case("looping_tree_keeps_the_guess")
def looping_tree(build: Build) -> list[str]:
    tree = build.scratch / "looping.dtb"
    tree.write_bytes(LOOPING_PROPERTY_TREE)
    result = loader_boot(build, KERNEL, r2=TREE_ADDRESS, blobs=((tree, TREE_ADDRESS),))
    return road_problems(result, relocates=True, caches="early")


# Entry modes: every privileged mode with IRQ and FIQ unmasked (the image
# must mask them), user mode through the test loader's debug monitor.
for mode in ("svc", "sys", "irq", "fiq", "abt", "und", "usr"):
    load_address_case(f"enter_in_{mode}", True, "early", lambda image: KERNEL, mode=mode)


# A machine type and a tagged list of the boot loader's own: both handed
# on unchanged (QEMU's 0xFFFFFFFF would not show a kernel that got the
# UEFI machine type by mistake).
ATAGS_ADDRESS = RAM_START + 0x2000000
ATAG_CORE, ATAG_MEM, ATAG_NONE = 0x54410001, 0x54410002, 0
OWN_MACHINE_TYPE = 0x00000d4c


@case("own_machine_type_and_tagged_list")
def own_machine_type(build: Build) -> list[str]:
    tags = struct.pack("<5I", 5, ATAG_CORE, 0, 0x1000, 0)
    tags += struct.pack("<4I", 4, ATAG_MEM, MEMORY_MIB << 20, RAM_START)
    tags += struct.pack("<2I", 0, ATAG_NONE)
    path = build.scratch / "atags.bin"
    path.write_bytes(tags)
    result = loader_boot(build, KERNEL, r1=OWN_MACHINE_TYPE, r2=ATAGS_ADDRESS,
                         blobs=((path, ATAGS_ADDRESS),))
    return road_problems(result, relocates=True, caches="early")


@case("user_mode_without_monitor_stops")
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
    return [] if mode == PSR_MODES["usr"] else [f"stopped in mode {mode:#x}, not in user mode"]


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
damaged_payload_case("payload_flipped_byte", flip_byte(lambda length: length // 2), CORRUPT)
damaged_payload_case("payload_not_xz", flip_byte(lambda length: 0),
                     "Input is not in the XZ format (wrong magic bytes)")
damaged_payload_case("payload_longer_than_size_word", change_size_word(-0x1000), CORRUPT)
damaged_payload_case("payload_shorter_than_size_word", change_size_word(4), CORRUPT)


# The checks themselves: a damaged kernel and a stray write must be seen.
@case("kernel_detects_damaged_kernel")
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


@case("stray_write_detected")
def stray_write(build: Build) -> list[str]:
    def scribble(gdb: GdbRemote, hit: Hit) -> bool:
        gdb.write_memory(STRAY_ADDRESS, b"\0\0\0\0")
        return True

    result = loader_boot(build, KERNEL, trace=("kernel",), on_hit=scribble)
    wanted = [f"stray write: {STRAY_ADDRESS:#x}-{STRAY_ADDRESS + 4:#x} changed, "
              f"outside the image's footprint"]
    problems = judge(result)
    return [] if problems == wanted else [f"verdict {problems}, expected {wanted}"]


# Memory start from the boot loader's tree. The image runs at 0x41000000,
# so its guess is RAM start; the trees put RAM elsewhere.
BANKS_TREE_ADDRESS = RAM_START + 0x3000000
TREE_LOAD = RAM_START + 0x1000000
NO_BANK_AT_GUESS = """/dts-v1/;
/ {
    #address-cells = <1>;
    #size-cells = <1>;
    memory@44100000 { device_type = "memory"; reg = <0x44100000 0x07f00000>; };
};
"""
# Two cells, the lowest bank 1 MiB off a 2 MiB boundary in the second node,
# a bank above 4 GiB that does not count, and a usable range that clips
# the lowest bank from below.
TWO_CELLS_CLIPPED = """/dts-v1/;
/ {
    #address-cells = <2>;
    #size-cells = <2>;
    chosen { varko,usable-memory-range = <0x0 0x42300000 0x0 0x09000000>; };
    memory@100000000 { device_type = "memory"; reg = <0x1 0x0 0x0 0x10000000>; };
    memory@42100000 { device_type = "memory";
        reg = <0x0 0x46000000 0x0 0x02000000 0x0 0x42100000 0x0 0x03f00000>; };
};
"""


def tree_case(name: str, source: str, memory_start: int):
    @case(name)
    def run(build: Build) -> list[str]:
        tree = build.scratch / f"{name}.dtb"
        subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(tree)],
                       input=source, text=True, check=True)
        setup = LoaderSetup(build.loader, TREE_LOAD, r2=BANKS_TREE_ADDRESS,
                            blobs=((tree, BANKS_TREE_ADDRESS),), memory_start=memory_start)
        return judge(boot(Boot(build.image, MACHINE, None, MEMORY_MIB, setup)))


tree_case("memory_start_guess_in_no_bank", NO_BANK_AT_GUESS, 0x44200000)
tree_case("memory_start_two_cells_usable_range", TWO_CELLS_CLIPPED, 0x42400000)


if __name__ == "__main__":
    unittest.main()
