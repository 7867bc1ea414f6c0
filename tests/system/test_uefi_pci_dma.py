"""The PCI bus-master stop under Debian's edk2, as the kernel finds the
devices: the test kernel reads every PCI function's class word and Command
register through the host bridge's configuration window (ECAM) that its
device tree describes. Each machine boots twice, with and without
"efi=disable_early_pci_dma"; what the firmware left is what the boot
without the option shows.

VARKO_IMAGE names the image."""
import os
import re
import unittest

from qemu_run import parse_facts
from uefi_firmware import boot_under_uefi

STOP = "efi=disable_early_pci_dma"
BUS_MASTER = 0x0004
PCI_BRIDGE = 0x0604
FUNCTION = re.compile(r"pci_([0-9a-f]{2}):([0-9a-f]{2})\.([0-7])_command")

# A root port on bus 0, a PCI bridge behind it on bus 1, and a device
# behind both on bus 2.
BRIDGED = ["-device", "pcie-root-port,id=rp,chassis=1,addr=1",
           "-device", "pcie-pci-bridge,id=pb,bus=rp",
           "-device", "virtio-rng-pci,bus=pb,addr=1"]
# Everything on bus 0: the host bridge and one device with its driver.
ROOT_BUS_ONLY = ["-device", "virtio-rng-pci,addr=2"]


def pci_functions(devices, append):
    """{(bus, device, function): (class word, command)} as the kernel found
    them, after checking that the boot reached the kernel and passed."""
    status, raw = boot_under_uefi(os.environ["VARKO_IMAGE"], append=append, devices=devices)
    output = raw.decode(errors="replace")
    facts = parse_facts(output, "TK")
    if status != 0 or facts.get("verdict") != "pass" or not isinstance(facts.get("pci_ecam"),
                                                                       tuple):
        raise AssertionError(f"the boot with {append!r} did not reach a passing kernel that "
                             f"found the PCI window (status {status}):\n{output}")
    found = {}
    for key in facts:
        match = FUNCTION.fullmatch(key)
        if match:
            name = key[:-len("_command")]
            found[tuple(int(part, 16) for part in match.groups())] = (
                facts[name + "_class"], facts[key])
    if len(found) != facts.get("pci_functions"):
        raise AssertionError(f"{len(found)} functions reported, {facts.get('pci_functions')} "
                             f"counted:\n{output}")
    return found


class BridgedDeviceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.left = pci_functions(BRIDGED, "console=ttyAMA0")
        cls.stopped = pci_functions(BRIDGED, STOP)

    def test_the_machine_is_what_the_test_needs(self):
        classes = {place: pci_class for place, (pci_class, _) in self.left.items()}
        self.assertEqual(classes[(0, 1, 0)], PCI_BRIDGE)
        self.assertEqual(classes[(1, 0, 0)], PCI_BRIDGE)
        self.assertIn((2, 1, 0), classes)
        self.assertEqual(set(self.stopped), set(self.left))
        for place, (pci_class, command) in self.left.items():
            if pci_class == PCI_BRIDGE or place[0] != 0:
                self.assertTrue(command & BUS_MASTER,
                                f"the firmware left {place} not mastering: nothing to stop")

    def test_bridges_stop_bus_mastering_and_keep_every_other_bit(self):
        for place, (pci_class, command) in self.left.items():
            if pci_class == PCI_BRIDGE:
                with self.subTest(bridge=place):
                    self.assertEqual(self.stopped[place][1], command & ~BUS_MASTER)

    def test_the_device_behind_the_bridges_lost_its_driver(self):
        # Its driver, stopped, gave back the device's bus mastering.
        self.assertFalse(self.stopped[(2, 1, 0)][1] & BUS_MASTER)

    def test_the_host_bridge_is_untouched(self):
        self.assertEqual(self.stopped[(0, 0, 0)], self.left[(0, 0, 0)])


class RootBusOnlyTest(unittest.TestCase):
    def test_nothing_on_bus_0_changes(self):
        left = pci_functions(ROOT_BUS_ONLY, "console=ttyAMA0")
        self.assertIn((0, 2, 0), left)
        self.assertTrue(left[(0, 2, 0)][1] & BUS_MASTER, "the device on bus 0 is not mastering")
        self.assertEqual(pci_functions(ROOT_BUS_ONLY, STOP), left)


if __name__ == "__main__":
    unittest.main()
