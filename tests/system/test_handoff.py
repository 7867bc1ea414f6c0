"""System tests of the UEFI hand-over entry, called directly by the test
boot loader in SVC with IRQ masked and FIQ not, with the MMU off and on:
the kernel must get the same masks, machine type 0xFFFFFFFF and the tree.
One CTest test a case."""
import unittest

from fixed_numbers import PSR_I
from loader_boots import (HANDOFF_IMAGE, HANDOFF_KERNEL, Build, LoaderBootTest, case_adder,
                          loader_boot)
from qemu_run import Handoff, Result, judge


class HandoffTest(LoaderBootTest):
    """The cases below, each a test method of its own."""


case = case_adder(HandoffTest)


@case("svc_mmu_off")
def handoff_mmu_off(build: Build) -> list[str]:
    return judge(loader_boot(build, HANDOFF_IMAGE, trace=(), masks=PSR_I,
                             handoff=Handoff(HANDOFF_KERNEL, mmu_on=False)))


def handoff_mmu_on(build: Build) -> Result:
    return loader_boot(build, HANDOFF_IMAGE, trace=(), masks=PSR_I,
                       handoff=Handoff(HANDOFF_KERNEL, mmu_on=True))


@case("svc_mmu_on")
def handoff_mmu_on_values(build: Build) -> list[str]:
    """Everything the kernel is handed; whether the MMU is off then is the
    next case's."""
    return judge(handoff_mmu_on(build), mmu_off=False)


@case("svc_mmu_on_kernel_gets_mmu_off")
def handoff_mmu_on_state(build: Build) -> list[str]:
    return judge(handoff_mmu_on(build))


if __name__ == "__main__":
    unittest.main()
