"""What the system tests of the boot-loader road, the direct hand-over and
HYP share: the build's outputs, boots through QEMU's own loader or the test
boot loader, and the road the entry took.

A module of cases defines a test class on LoaderBootTest and adds its cases
with the decorator case_adder(cls) gives: each case takes the Build and
returns its problems, and becomes the test method test_NAME, which CTest
runs on its own (list_cases.py names them at configure time). The build's
outputs come from the environment: VARKO_IMAGE, VARKO_IMAGE_ELF,
VARKO_LARGE_IMAGE, VARKO_LARGE_IMAGE_ELF, VARKO_TEST_LOADER and
VARKO_HYP_CALL_TEST.
"""
from __future__ import annotations

import dataclasses
import os
import pathlib
import tempfile
import unittest
from typing import Callable, Optional

from fixed_numbers import KERNEL_TEXT_OFFSET
from qemu_gdbstub import LR
from qemu_run import Boot, ImageInfo, LoaderSetup, Result, describe, judge, routine_at
import qemu_run

MACHINE, MEMORY_MIB = "virt", 192
RAM_START = 0x40000000
# The loader cases run in the second 128 MiB of RAM: the image's guess of
# the memory start is 0x48000000 there, clear of the loader at RAM + 64 KiB
# and of QEMU's tree at RAM + 96 MiB.
MEMORY_START = 0x48000000
KERNEL = MEMORY_START + KERNEL_TEXT_OFFSET
# Where the entry's decisions show: the early-cache call, the restart in a
# copy, and the cleans (the last one is over the unpacked kernel).
DECISIONS = ("enable_caches", "resume_after_relocation", "flush_caches_range")
# The UEFI hand-over entry called directly: the image lies away from the
# kernel's window, as under UEFI.
HANDOFF_IMAGE = 0x44000000
HANDOFF_KERNEL = KERNEL


@dataclasses.dataclass(frozen=True)
class Build:
    image: ImageInfo
    large_image_files: tuple[str, str]   # read only by the cases that boot it
    loader: pathlib.Path
    hyp_call_test: pathlib.Path          # the bare-metal test of the HYP stub's calls
    scratch: pathlib.Path

    @classmethod
    def from_environment(cls, scratch: pathlib.Path) -> "Build":
        env = os.environ
        return cls(ImageInfo.load(env["VARKO_IMAGE"], env["VARKO_IMAGE_ELF"]),
                   (env["VARKO_LARGE_IMAGE"], env["VARKO_LARGE_IMAGE_ELF"]),
                   pathlib.Path(env["VARKO_TEST_LOADER"]),
                   pathlib.Path(env["VARKO_HYP_CALL_TEST"]), scratch)

    @property
    def large_image(self) -> ImageInfo:
        return ImageInfo.load(*self.large_image_files)


class LoaderBootTest(unittest.TestCase):
    """The build's outputs in self.build, with a scratch folder of the
    test's own."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="varko-case-")
        self.addCleanup(scratch.cleanup)
        self.build = Build.from_environment(pathlib.Path(scratch.name))


def case_adder(test_class: type[LoaderBootTest]):
    """A decorator, case(name), that adds check(build) -> problems to
    test_class as test_NAME, which passes when there are none."""
    def case(name: str):
        def add(check: Callable[[Build], list[str]]):
            def test(self):
                problems = check(self.build)
                self.assertEqual(problems, [], "\n".join(problems))
            test.__name__ = test.__qualname__ = f"test_{name}"
            test.__doc__ = check.__doc__
            setattr(test_class, test.__name__, test)
            return check
        return add
    return case


def boot(run: Boot) -> Result:
    """qemu_run.boot, showing each boot for the test's log."""
    result = qemu_run.boot(run)
    print(describe(result), "\n")
    return result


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
