#!/usr/bin/env python3
"""System tests of hypervisor mode and of the memory start from the device
tree: the image entered in HYP on both roads (QEMU's virt machine with
virtualization=on), the HYP stub's call protocol on its own, and boots
where the boot loader's tree moves the kernel. Each case is one CTest
test; the command line is boot_tests.py's.
"""
from __future__ import annotations

import subprocess
import sys
from typing import Optional

from boot_tests import (HANDOFF_IMAGE, HANDOFF_KERNEL, KERNEL, MACHINE, MEMORY_MIB,
                        MEMORY_START, RAM_START, Build, boot, case, judge, main)
from fixed_numbers import (HDCR_HPMN_MASK, HSCTLR_C, HSCTLR_M, HSCTLR_TE, ICC_HSRE_ENABLE,
                           ICC_HSRE_SRE, ID_PFR1_GIC_MASK, SCTLR_CP15BEN, SCTLR_ITD, SCTLR_SED,
                           SCTLR_UWXN, SCTLR_WXN)
from qemu_run import (MODES, PSR_MODE_MASK, QEMU, Boot, Handoff, LoaderSetup, Result,
                      parse_facts)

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
    name = f"hyp-{cpu}-gic{gic}-{'relocated' if relocates else 'in-place'}"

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
@case("hyp-load-at-odd-multiple-of-32")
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
@case("hyp-handoff-hyp-mmu-on")
def handoff_mmu_on(build: Build) -> list[str]:
    result = hyp_boot(build, "cortex-a15", 3, HANDOFF_IMAGE,
                      Handoff(HANDOFF_KERNEL, mmu_on=True))
    problems = judge(result) + hand_off_problems(result)
    if result.kernel.get("hsctlr", 0) & HSCTLR_TE:
        problems.append("HSCTLR.TE still set: HYP exceptions would enter in Thumb state")
    if result.kernel.get("hcr", 0) == 0:
        problems.append("HCR cleared: the stub was installed over a firmware's live HYP state")
    return problems


@case("hyp-handoff-hyp-mmu-off")
def handoff_mmu_off(build: Build) -> list[str]:
    return stub_road_problems(hyp_boot(build, "cortex-a15", 3, HANDOFF_IMAGE,
                                       Handoff(HANDOFF_KERNEL, mmu_on=False)))


# The stub's call protocol, from a bare-metal program of its own that
# reports each check ("HC name=ok").
def hyp_call_case(cpu: str):
    @case(f"hyp-call-protocol-{cpu}")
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
        if (facts.get("entry_cpsr", 0) & PSR_MODE_MASK) != MODES["hyp"]:
            problems.append("the test did not start in HYP")
        return problems


for cpu in CPUS:
    hyp_call_case(cpu)


# Memory start from the boot loader's tree. The image runs at 0x41000000,
# so its guess is RAM start; the trees put RAM elsewhere.
TREE_ADDRESS = RAM_START + 0x3000000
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
        setup = LoaderSetup(build.loader, TREE_LOAD, r2=TREE_ADDRESS,
                            blobs=((tree, TREE_ADDRESS),), memory_start=memory_start)
        return judge(boot(Boot(build.image, MACHINE, None, MEMORY_MIB, setup)))


tree_case("memory-start-guess-in-no-bank", NO_BANK_AT_GUESS, 0x44200000)
tree_case("memory-start-two-cells-usable-range", TWO_CELLS_CLIPPED, 0x42400000)


if __name__ == "__main__":
    sys.exit(main(__doc__))
