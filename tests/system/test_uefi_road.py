"""The UEFI road end to end under Debian's edk2: the firmware starts the
image, the loader reserves the kernel's window, builds its device tree,
leaves boot services and hands over to the unpacker, and the test kernel
reports what it was handed: the registers and processor state, the tree's
/chosen values, and the configuration tables and memory map reached
through the system table. Once with the runtime services' virtual map set
and once with "efi=novamap".

VARKO_IMAGE and VARKO_IMAGE_ELF name the image and its ELF."""
import os
import re
import unittest

from fixed_numbers import (EFI_LOADER_DATA, KERNEL_TEXT_OFFSET, MACHINE_TYPE_UEFI, PSR_A, PSR_F,
                           PSR_I, PSR_MODE_MASK, PSR_MODES, SCTLR_M, UEFI_KERNEL_BASE_ALIGNMENT,
                           UEFI_WINDOW_OFFSET, UEFI_WINDOW_SIZE)
from qemu_run import Boot, ImageInfo, Plan, Result, judge, parse_facts
from uefi_firmware import boot_under_uefi

EDK2_DESCRIPTOR_SIZE = 48
# "efi=debug" makes the loader say where it put the kernel.
PLACEMENT = re.compile(r"image addr == 0x([0-9a-f]+), reserve_addr == 0x([0-9a-f]+)")


def handed_over_plan(image: ImageInfo, output: str, facts: dict) -> Plan:
    """What the kernel must have been handed: at the address the loader
    chose, with the machine type of a UEFI start, in SVC (the firmware's
    mode) with the masks the loader recorded at the exit."""
    placed = PLACEMENT.search(output)
    kernel = int(placed.group(1), 16) if placed else -1
    exit_cpsr = facts.get("uefi_exit_cpsr")
    masks = exit_cpsr & (PSR_I | PSR_F | PSR_A) if isinstance(exit_cpsr, int) else -1
    return Plan(load_address=0, kernel_address=kernel, memory_start=kernel - KERNEL_TEXT_OFFSET,
                handoff=True, caches_deferred=False, relocates=False, relocated_base=None,
                kernel_r1=MACHINE_TYPE_UEFI, kernel_r2=facts.get("r2"), kernel_tree="fdt",
                kernel_mode=PSR_MODES["svc"], kernel_masks=masks, regions=[])


def uefi_problems(output: str, facts: dict, append: str, virtual: str,
                  services: str) -> list[str]:
    """What the UEFI road adds to the hand-over: the loader's window, tree
    and tables, as the kernel found them."""
    problems = []

    def expect(key, wanted):
        if facts.get(key) != wanted:
            problems.append(f"{key} = {facts.get(key)!r}, expected {wanted!r}")

    placed = PLACEMENT.search(output)
    if not placed:
        return ["the loader did not say where it put the kernel"]
    kernel, window = int(placed.group(1), 16), int(placed.group(2), 16)
    base = kernel - KERNEL_TEXT_OFFSET
    if base % UEFI_KERNEL_BASE_ALIGNMENT != 0 or window != base + UEFI_WINDOW_OFFSET:
        problems.append(f"kernel at {kernel:#x}, window at {window:#x}: not 0x8000 and 0x3000 "
                        f"above a 2 MiB boundary")
    expect("uefi", "yes")
    expect("uefi_chosen", "ok")
    expect("uefi_bootargs", append)
    expect("uefi_reservations", 0)
    expect("uefi_system_table_signature", "ok")
    expect("uefi_mmap_table", "ok")
    expect("uefi_mmap_desc_size", EDK2_DESCRIPTOR_SIZE)
    expect("uefi_memreserve", "empty")
    expect("uefi_virtual", virtual)
    expect("uefi_runtime_services", services)
    expect("uefi_window_type", EFI_LOADER_DATA)
    start, end = facts.get("uefi_window", (0, 0))
    if not (start <= window and window + UEFI_WINDOW_SIZE <= end):
        problems.append(f"the kernel lies in {start:#x}-{end:#x} of the memory map, which does "
                        f"not hold the window {window:#x}-{window + UEFI_WINDOW_SIZE:#x}")
    if not facts.get("uefi_runtime_regions"):
        problems.append("no runtime regions in the published memory map")
    for when in ("entry", "exit"):
        cpsr, sctlr = facts.get(f"uefi_{when}_cpsr"), facts.get(f"uefi_{when}_sctlr")
        if not isinstance(cpsr, int) or cpsr & PSR_MODE_MASK != PSR_MODES["svc"]:
            problems.append(f"processor state at {when}: CPSR {cpsr!r}, expected SVC")
        elif not sctlr & SCTLR_M:
            problems.append(f"processor state at {when}: SCTLR {sctlr:#x}, expected the "
                            f"firmware's MMU on")
    return problems


class UefiRoadTest(unittest.TestCase):
    image = ImageInfo.load(os.environ["VARKO_IMAGE"], os.environ["VARKO_IMAGE_ELF"])

    def boot_and_judge(self, append: str, virtual: str, services: str) -> None:
        status, raw = boot_under_uefi(self.image.path, append=append)
        output = raw.decode(errors="replace")
        facts = parse_facts(output, "TK")
        result = Result(Boot(self.image), handed_over_plan(self.image, output, facts), status,
                        output, facts, {}, [])
        problems = judge(result) + uefi_problems(output, facts, append, virtual, services)
        self.assertEqual(problems, [], output)

    def test_with_the_virtual_map(self):
        # The firmware converted its own pointers when it took the map.
        self.boot_and_judge("console=ttyAMA0 root=/dev/vda efi=debug", "packed", "virtual")

    def test_with_novamap(self):
        self.boot_and_judge("efi=novamap,debug", "identity", "physical")


if __name__ == "__main__":
    unittest.main()
