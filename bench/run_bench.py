#!/usr/bin/env python3
"""What a boot costs, in guest instructions and in bytes.

Builds the image around a kernel of about 24 MB of real ARM code (its own
build tree, build/bench/build, with -DVARKO_PAYLOAD), boots it under QEMU
on the boot-loader road (a load that needs a self-relocation and one that
does not) and under UEFI firmware, runs the reference decoder over the
same payload, and prints the figures: a table for people, then one
"BENCH key=value" line per figure. The README's performance section is
rewritten with the table when a figure has changed.

Counts are exact and the same in every run of the same build: QEMU counts
each guest instruction (instruction_count_plugin.cpp), and with -icount the
guest's clock follows its instruction count.

usage: run_bench.py [--no-readme] [--check-repeatable]
"""
from __future__ import annotations

import argparse
import concurrent.futures
import datetime
import pathlib
import re
import subprocess
import sys

import figures
import measured_boots
from instruction_profile import Program, build_plugin
from measured_boots import BootError, Unavailable, qemu_run

REPO = pathlib.Path(__file__).resolve().parent.parent
BUILD = REPO / "build"
BENCH = BUILD / "bench"
BENCH_BUILD = BENCH / "build"
KERNEL = BENCH / "kernel.bin"
PLUGIN = BENCH / "instruction_count_plugin.so"
README = REPO / "README.md"

# 23 MiB: all the distinct code the toolchains carry is a little more.
KERNEL_SIZE = 0x1700000
# Loads in the third 128 MiB of virt's RAM, where the image's first guess
# at the start of RAM is kept (it lies in the memory bank): the kernel goes
# to 0x50008000. The first load lies under the kernel and must copy itself
# out of the way; the second lies above the kernel's end.
RELOCATING_LOAD = 0x50400000
IN_PLACE_LOAD = 0x52000000


def run(command: list, **kwargs) -> None:
    subprocess.run([str(c) for c in command], check=True, **kwargs)


def cache_value(build: pathlib.Path, name: str) -> str:
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.partition("=")[2]
    sys.exit(f"bench: {build} has no {name} in its CMake cache")


def toolchain_compiler(toolchain: str) -> str:
    """The C compiler that a toolchain file of cmake/ names."""
    text = (REPO / "cmake" / toolchain).read_text()
    match = re.search(r"^set\(CMAKE_C_COMPILER\s+(\S+)\)", text, re.MULTILINE)
    if not match:
        sys.exit(f"bench: cmake/{toolchain} names no C compiler")
    return match.group(1)


def write_if_changed(path: pathlib.Path, data: bytes) -> None:
    """Leaves the file (and everything built from it) alone when equal."""
    if not path.exists() or path.read_bytes() != data:
        path.write_bytes(data)


def build_everything() -> None:
    if not (BUILD / "CMakeCache.txt").exists():
        sys.exit("bench: no build in build/ yet: run scripts/setup first")
    print("bench: building", flush=True)
    run(["cmake", "--build", BUILD], stdout=subprocess.DEVNULL)
    BENCH.mkdir(exist_ok=True)
    made = BENCH / "kernel.new"
    run([sys.executable, REPO / "bench" / "make_bench_kernel.py",
         BUILD / "target" / "testkernel" / "testkernel_program.bin", made, hex(KERNEL_SIZE),
         toolchain_compiler("arm-none-eabi.cmake"), toolchain_compiler("armhf-linux.cmake")])
    write_if_changed(KERNEL, made.read_bytes())
    made.unlink()
    if not (BENCH_BUILD / "CMakeCache.txt").exists():
        run(["cmake", "-S", REPO, "-B", BENCH_BUILD, "-G", "Ninja", f"-DVARKO_PAYLOAD={KERNEL}",
             f"-DVARKO_DEPS_DIR={cache_value(BUILD, 'VARKO_DEPS_DIR')}"],
            stdout=subprocess.DEVNULL)
    run(["cmake", "--build", BENCH_BUILD, "--target", "target"], stdout=subprocess.DEVNULL)
    build_plugin(PLUGIN)


def measure_all() -> dict[str, measured_boots.Measured | Unavailable]:
    target = BENCH_BUILD / "target"
    image = qemu_run.ImageInfo.load(target / "image" / "varko.img", target / "image" / "varko.elf")
    program = Program(target / "image" / "varko.elf", target / "image" / "varko.map")
    reference = Program(target / "bench" / "reference_decoder.elf")
    loader = target / "testloader" / "testloader.bin"
    kernel_word = int.from_bytes(KERNEL.read_bytes()[:4], "little")
    jobs = {
        "reference": lambda: measured_boots.reference(
            reference, target / "bench" / "reference_decoder.bin", PLUGIN),
        "relocating": lambda: measured_boots.boot_loader(
            "boot-loader road, self-relocation", image, program, loader, RELOCATING_LOAD,
            kernel_word, PLUGIN),
        "in_place": lambda: measured_boots.boot_loader(
            "boot-loader road, in place", image, program, loader, IN_PLACE_LOAD, kernel_word,
            PLUGIN),
        "uefi": lambda: measured_boots.uefi(image, program, kernel_word, PLUGIN),
    }
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        futures = {name: pool.submit(job) for name, job in jobs.items()}
        results = {}
        for name, future in futures.items():
            try:
                results[name] = future.result()
            except Unavailable as why:
                results[name] = why
            except BootError as error:
                sys.exit(f"bench: {error}")
    return results


def compute(results) -> figures.Figures:
    target = BENCH_BUILD / "target"
    image_file = target / "image" / "varko.img"
    program = Program(target / "image" / "varko.elf", target / "image" / "varko.map")
    size = program.address("__scratch_heap_end")
    roads = [figures.road(results[k].name, f"boot_loader.{k}", results[k], program, size,
                          under_firmware=False)
             for k in ("relocating", "in_place")]
    uefi = results["uefi"]
    unavailable = None
    if isinstance(uefi, Unavailable):
        unavailable = str(uefi)
    else:
        roads.append(figures.road(uefi.name, "uefi", uefi, program, size, under_firmware=True))
    return figures.Figures(
        unpacked=KERNEL.stat().st_size,
        compressed=(target / "image" / "kernel_payload.xz").stat().st_size,
        reference=results["reference"].profile.total(0),
        reference_heap=results["reference"].facts["heap_used"],
        roads=roads, uefi_unavailable=unavailable,
        heap_used=figures.heap_high_water(results["relocating"]),
        heap_size=qemu_run.SCRATCH_HEAP_SIZE,
        image=figures.image_bytes(program, image_file),
        setup=[f"Machine: QEMU {measured_boots.MACHINE}, {measured_boots.CPU}, "
               f"{measured_boots.MEMORY_MIB} MiB, -icount",
               f"Boot-loader road: the test boot loader starts the image in SVC at "
               f"{RELOCATING_LOAD:#x}",
               f"  (it must copy itself) or at {IN_PLACE_LOAD:#x} (it need not)",
               "UEFI road: Debian's AAVMF firmware starts the image given with -kernel"])


def update_readme(table: str) -> bool:
    """Replaces the README's performance section when its table differs;
    returns whether it did."""
    text = README.read_text()
    block = f"```text\n{table}\n```\n"
    match = re.search(r"^## Performance\n.*?(?=^## |\Z)", text, re.MULTILINE | re.DOTALL)
    if match and block in match.group(0):
        return False
    today = datetime.date.today().isoformat()
    section = ("## Performance\n\n"
               f"Measured on {today} with `scripts/bench` (written by the command, replaced\n"
               "when a figure changes; instructions are guest instructions, exact and the\n"
               "same in every run of the same build):\n\n" + block + "\n")
    if match:
        text = text[:match.start()] + section + text[match.end():]
    else:
        layout = text.find("## Layout of the source")
        text = text[:layout] + section + text[layout:] if layout >= 0 else text + "\n" + section
    README.write_text(text)
    return True


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--no-readme", action="store_true",
                        help="print the figures only; leave the README alone")
    parser.add_argument("--check-repeatable", action="store_true",
                        help="measure twice and fail unless every count is the same")
    args = parser.parse_args()

    build_everything()
    print("bench: measuring", flush=True)
    results = measure_all()
    result = compute(results)
    if args.check_repeatable:
        again = compute(measure_all())
        if figures.machine_lines(again) != figures.machine_lines(result):
            changed = set(figures.machine_lines(again)) ^ set(figures.machine_lines(result))
            print("bench: figures differ between two runs:\n  " + "\n  ".join(sorted(changed)))
            return 1
        print("bench: two runs gave the same figures")
    table = figures.table(result)
    print()
    print(table)
    print()
    print("\n".join(figures.machine_lines(result)))
    if not args.no_readme:
        print("bench: README performance section " +
              ("updated" if update_readme(table) else "unchanged"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
