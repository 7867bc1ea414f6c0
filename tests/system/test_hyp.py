"""System tests of hypervisor mode: the image entered in HYP on both roads
(QEMU's virt machine with virtualization=on, the test boot loader leaving
the HYP registers dirty first), and the HYP stub's call protocol on its
own. One CTest test a case."""
from __future__ import annotations

import subprocess
import unittest
from typing import Optional

from fixed_numbers import (HDCR_HPMN_MASK, HSCTLR_C, HSCTLR_M, HSCTLR_TE, ICC_HSRE_ENABLE,
                           ICC_HSRE_SRE, ID_PFR1_GIC_MASK, PSR_MODE_MASK, PSR_MODES,
                           SCTLR_CP15BEN, SCTLR_ITD, SCTLR_SED, SCTLR_UWXN, SCTLR_WXN)
from loader_boots import (HANDOFF_IMAGE, HANDOFF_KERNEL, KERNEL, MACHINE, MEMORY_MIB,
                          MEMORY_START, Build, LoaderBootTest, boot, case_adder)
from qemu_run import QEMU, Boot, Handoff, LoaderSetup, Result, judge, parse_facts


class HypTest(LoaderBootTest):
    """The cases below, each a test method of its own."""


case = case_adder(HypTest)

HYP_MACHINE = ",virtualization=on"
CPUS = ("cortex-a15", "cortex-a7")
GIC_VERSIONS = (2, 3)

# Entered in HYP at the kernel's own address, the image must copy itself
# away; loaded well above the kernel's end it need not.
FAR_ABOVE_KERNEL = MEMORY_START + 0x1000000

# What the stub makes of the HYP registers.
SCTLR_SET = SCTLR_CP15BEN
SCTLR_CLEAR = SCTLR_ITD | SCTLR_SED | SCTLR_WXN | SCTLR_UWXN
ICC_HSRE_SRE_ENABLE = ICC_HSRE_SRE | ICC_HSRE_ENABLE


def hyp_boot(build: Build, cpu: str, gic: int, load: int,
             handoff: Optional[Handoff] = None) -> Result:
    """A boot entered in HYP through the test boot loader, which leaves the
    HYP registers dirty first, as a firmware might."""
    setup = LoaderSetup(build.loader, load, mode="hyp", handoff=handoff, dirty_hyp=True)
    return boot(Boot(build.image, MACHINE, cpu, MEMORY_MIB, setup,
                     machine_options=f"{HYP_MACHINE},gic-version={gic}"))


def vectors_address(result: Result) -> int:
    """kernel_entry_hyp_vectors in the copy of the image that ran last."""
    p = result.plan
    base = p.relocated_base if p.relocates else p.load_address
    return base + result.run.image.offset("kernel_entry_hyp_vectors")


def stub_state_problems(result: Result) -> list[str]:
    """The registers install_hyp_handler puts right, against what the
    loader left dirty."""
    k, found = result.kernel, result.loader
    problems = []

    def expect(key, wanted, value=None):
        value = k.get(key) if value is None else value
        if value != wanted:
            shown = f"{value:#x}" if isinstance(value, int) else value
            problems.append(f"{key} = {shown}, expected {wanted:#x}")

    for key in ("hcr", "hcptr", "hstr"):
        expect(key, 0)
    expect("hdcr", found.get("hdcr_found", -1) & HDCR_HPMN_MASK)
    expect("vpidr", k.get("midr"))
    expect("vmpidr", k.get("mpidr"))
    sctlr = k.get("sctlr", 0)
    expect("sctlr bits set and cleared", SCTLR_SET, sctlr & (SCTLR_SET | SCTLR_CLEAR))
    if k.get("id_pfr1", 0) & ID_PFR1_GIC_MASK:
        expect("icc_hsre enables", ICC_HSRE_SRE_ENABLE, k.get("icc_hsre", 0) & ICC_HSRE_SRE_ENABLE)
        expect("ich_hcr", 0)
    elif "icc_hsre" in k:
        problems.append("the kernel read ICC_HSRE on a core without the GIC system registers")
    return problems


def hand_off_problems(result: Result) -> list[str]:
    """Entered in HYP, the kernel must be handed HYP with the HYP MMU and
    data cache off, through the hand-off vectors."""
    k = result.kernel
    problems = []
    if k.get("hsctlr", HSCTLR_M) & (HSCTLR_M | HSCTLR_C):
        problems.append(f"HSCTLR {k.get('hsctlr', 0):#x}: HYP MMU or data cache on")
    if k.get("hvbar") != vectors_address(result):
        problems.append(f"HVBAR {k.get('hvbar', 0):#x}, expected kernel_entry_hyp_vectors "
                        f"at {vectors_address(result):#x}")
    return problems


def stub_road_problems(result: Result) -> list[str]:
    """A start in HYP that went through the stub: what the kernel is handed,
    the registers the stub put right and the hand-off in HYP."""
    return judge(result) + stub_state_problems(result) + hand_off_problems(result)


def boot_loader_road_case(cpu: str, gic: int, relocates: bool):
    name = f"{cpu.replace('-', '_')}_gic{gic}_{'relocated' if relocates else 'in_place'}"

    @case(name)
    def run(build: Build) -> list[str]:
        result = hyp_boot(build, cpu, gic, KERNEL if relocates else FAR_ABOVE_KERNEL)
        problems = stub_road_problems(result)
        if result.plan.relocates != relocates:
            problems.append(f"the load address does not give the road the case names "
                            f"(plan: relocates={result.plan.relocates})")
        return problems


for cpu in CPUS:
    for gic in GIC_VERSIONS:
        for relocates in (True, False):
            boot_loader_road_case(cpu, gic, relocates)


# HVBAR needs 32-byte alignment only: an image on a 32-byte boundary that
# is none of 256 keeps its vectors aligned in the copy too.
@case("load_at_odd_multiple_of_32")
def odd_multiple_of_32(build: Build) -> list[str]:
    result = hyp_boot(build, "cortex-a15", 2, KERNEL + 0x1e0)
    problems = stub_road_problems(result)
    if not result.plan.relocates:
        problems.append("the load address does not make the image copy itself")
    return problems


# The UEFI hand-over in HYP. HYP MMU on: the image stays in HYP on the
# firmware's translation, leaving the firmware's HYP registers alone but
# for HSCTLR.TE, and switches that MMU off only to enter the kernel. HYP MMU
# off: it installs the stub and works in SVC like a boot-loader start.
@case("handoff_hyp_mmu_on")
def handoff_mmu_on(build: Build) -> list[str]:
    result = hyp_boot(build, "cortex-a15", 3, HANDOFF_IMAGE,
                      Handoff(HANDOFF_KERNEL, mmu_on=True))
    problems = judge(result) + hand_off_problems(result)
    if result.kernel.get("hsctlr", 0) & HSCTLR_TE:
        problems.append("HSCTLR.TE still set: HYP exceptions would enter in Thumb state")
    if result.kernel.get("hcr", 0) == 0:
        problems.append("HCR cleared: the stub was installed over a firmware's live HYP state")
    return problems


@case("handoff_hyp_mmu_off")
def handoff_mmu_off(build: Build) -> list[str]:
    return stub_road_problems(hyp_boot(build, "cortex-a15", 3, HANDOFF_IMAGE,
                                       Handoff(HANDOFF_KERNEL, mmu_on=False)))


# The stub's call protocol, from a bare-metal program of its own that
# reports each check ("HC name=ok").
def hyp_call_case(cpu: str):
    @case(f"call_protocol_{cpu.replace('-', '_')}")
    def run(build: Build) -> list[str]:
        command = ["timeout", "--kill-after=5", "60", QEMU, "-M", MACHINE + HYP_MACHINE,
                   "-cpu", cpu, "-m", str(MEMORY_MIB), "-display", "none",
                   "-monitor", "none", "-chardev", "stdio,mux=on,id=c0",
                   "-serial", "chardev:c0",
                   "-semihosting-config", "enable=on,target=native,chardev=c0",
                   "-kernel", str(build.hyp_call_test)]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True)
        print(done.stdout, done.stderr)
        facts = parse_facts(done.stdout, "HC")
        problems = [f"{name} failed" for name, value in facts.items() if value == "bad"]
        if facts.get("verdict") != "pass" or done.returncode != 0:
            problems.append(f"verdict {facts.get('verdict')}, QEMU exit status "
                            f"{done.returncode}")
        if (facts.get("entry_cpsr", 0) & PSR_MODE_MASK) != PSR_MODES["hyp"]:
            problems.append("the test did not start in HYP")
        return problems


for cpu in CPUS:
    hyp_call_case(cpu)


if __name__ == "__main__":
    unittest.main()
