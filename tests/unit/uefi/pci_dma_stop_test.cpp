// The PCI bus-master stop on a fake PCI bus: which devices lose their
// drivers, which bridges lose bus mastering and what else is left alone,
// and what each firmware failure costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_pci_bus.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/pci_dma_stop.h"

namespace {

constexpr uint32_t command_offset = 0x04;
// The 16-bit word here holds the subclass in its low byte and the base class in its high byte, so
// a bridge (0x06) to PCI (0x04) reads as 0x0604.
constexpr uint32_t class_offset = 0x0a;
// Bit 2 of Command; a bridge at 0x0507 that loses it alone reads 0x0503.
constexpr uint16_t bus_master = 0x0004;

constexpr uint16_t host_bridge = 0x0600;
constexpr uint16_t pci_bridge = 0x0604;
constexpr uint16_t vga = 0x0300;
constexpr uint16_t other_display = 0x0380;
constexpr uint16_t ethernet = 0x0200;

constexpr const char *locate_failed = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
constexpr const char *write_failed = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

using config_space = std::array<uint8_t, fake::pci_config_size>;

struct PciDmaStop : ::testing::Test {
  PciDmaStop() { reset_loader_globals(); }

  std::vector<efi_handle> disconnected() const {
    std::vector<efi_handle> handles;
    for (const auto &call : fw.disconnect_calls()) {
      handles.push_back(call.controller);
    }
    return handles;
  }

  // Copies the spaces by value, so what is kept here stays as it was while stop_pci_bridge_dma
  // writes to the bus.
  std::map<efi_handle, config_space> snapshot(const std::vector<efi_handle> &handles) {
    std::map<efi_handle, config_space> spaces;
    for (efi_handle handle : handles) {
      spaces[handle] = bus.config(handle);
    }
    return spaces;
  }

  // Nothing but the Command word of each bridge in `cleared` changed, and
  // that only by losing bus mastering.
  void expect_only_cleared(const std::map<efi_handle, config_space> &before,
                           const std::vector<efi_handle> &cleared) {
    for (const auto &[handle, space] : before) {
      config_space expected = space;
      if (std::find(cleared.begin(), cleared.end(), handle) != cleared.end()) {
        // Only the low byte of the little-endian word is masked, with 0xfb: 0x07 becomes 0x03, and
        // the byte at offset 5, 0x05 for root_port, has to survive unchanged.
        expected[command_offset] &= static_cast<uint8_t>(~bus_master);
      }
      // The whole space is compared, so a stray write to another register of a bridge or to a
      // device is caught too.
      EXPECT_EQ(bus.config(handle), expected);
    }
  }

  // bus is built on fw and so must be declared after it; members are destroyed in reverse, which
  // takes the bus away first.
  fake::firmware fw;
  fake::pci_bus bus{fw};
};

// Devices of several classes on several buses; the stop runs once.
TEST_F(PciDmaStop, DisconnectsDevicesBehindBridgesThenClearsEveryBridge) {
  // On bus 0 nothing is disconnected, and root keeps its bus mastering since a host bridge is not
  // a PCI-to-PCI bridge.
  efi_handle root = bus.add_function(0, 0, host_bridge, 0x0006);
  efi_handle root_port = bus.add_function(0, 1, pci_bridge, 0x0507);
  efi_handle root_device = bus.add_function(0, 2, ethernet, 0x0006);
  efi_handle idle_port = bus.add_function(0, 3, pci_bridge, 0x0003);
  // A VGA device keeps its driver even behind a bridge; other_card next to it, class 0x0380, does
  // not, so the exemption is for 0x0300 and not for the whole display class.
  efi_handle vga_card = bus.add_function(1, 0, vga, 0x0007);
  efi_handle other_card = bus.add_function(1, 1, other_display, 0x0006);
  efi_handle inner_bridge = bus.add_function(2, 0, pci_bridge, 0x0107);
  efi_handle inner_device = bus.add_function(2, 1, ethernet, 0x0006, 3);
  const auto before = snapshot(
      {root, root_port, root_device, idle_port, vga_card, other_card, inner_bridge, inner_device});

  stop_pci_bridge_dma();

  // inner_bridge turns up in both passes: it sits on bus 2, so its driver goes first, and as a
  // bridge it loses bus mastering afterwards.
  EXPECT_EQ(disconnected(), (std::vector<efi_handle>{other_card, inner_bridge, inner_device}));
  for (const auto &call : fw.disconnect_calls()) {
    EXPECT_EQ(call.driver_image, nullptr) << "every driver";
    EXPECT_EQ(call.child, nullptr) << "every child";
  }
  expect_only_cleared(before, {root_port, inner_bridge});
  EXPECT_EQ(bus.config_word(root_port, command_offset), 0x0503);
  EXPECT_EQ(bus.config_word(inner_bridge, command_offset), 0x0103);
  for (const auto &access : bus.accesses()) {
    EXPECT_EQ(access.width, efi_pci_io_width_uint16);
    EXPECT_EQ(access.count, 1u);
    EXPECT_TRUE(access.offset == command_offset || access.offset == class_offset);
  }
  EXPECT_EQ(bus.writes().size(), 2u) << "an already idle bridge is not written";

  const std::vector<std::string> names = fw.call_names();
  // If there were no write, the search below would run over an empty range and pass; the count of
  // two writes above rules that out.
  const auto first_write = std::find(names.begin(), names.end(), "Pci.Write");
  EXPECT_EQ(std::find(first_write, names.end(), "DisconnectController"), names.end())
      << "the first pass is over before the second begins";
  EXPECT_EQ(fw.call_count("HandleProtocol"), 16u) << "each pass asks for each interface";
  EXPECT_EQ(fw.call_count("AllocatePool"), 1u);
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(PciDmaStop, HandleBufferIsLoaderDataOfTheReportedSize) {
  bus.add_function(1, 0, ethernet, 0x0006);
  bus.add_function(1, 1, ethernet, 0x0006);
  // The buffer exists between the probe and the end of the stop, so its type and size are looked
  // at from inside, as the second LocateHandle is made.
  fw.on_call("LocateHandle", 2, [&] {
    ASSERT_EQ(fw.pool_blocks().size(), 1u);
    EXPECT_EQ(fw.pool_blocks().begin()->second.type, efi_loader_data);
    EXPECT_EQ(fw.pool_blocks().begin()->second.size, 2 * sizeof(efi_handle));
  });
  stop_pci_bridge_dma();
  // Without a second call the checks in the hook would not have run at all.
  EXPECT_EQ(fw.call_count("LocateHandle"), 2u);
  EXPECT_EQ(fw.disconnect_calls().size(), 2u);
}

// A bridge on bus 0, a bridge behind it on bus 1 and a device behind both
// on bus 2; each case breaks one thing.
struct per_handle_case {
  const char *name;
  // Runs after the three functions exist and before the stop, and gets their handles in the order
  // above.
  std::function<void(fake::firmware &, fake::pci_bus &, const std::vector<efi_handle> &)> fault;
  std::vector<int> disconnected;  // of the three, by position
  std::vector<int> cleared;
  std::string console;
};

TEST(PciDmaStopFaults, EachFailureSkipsOnlyItsHandleInItsPass) {
  constexpr int root_port = 0, inner_bridge = 1;
  const per_handle_case cases[] = {
      {"nothing fails", [](auto &, auto &, auto &) {}, {1, 2}, {0, 1}, ""},
      // First pass: HandleProtocol for the three in order, then the second.
      {"no interface for the inner bridge in the first pass",
       [](fake::firmware &fw, auto &, auto &) {
         // The second call is the inner bridge's turn in the first pass: it keeps its driver, but
         // the second pass asks anew and still clears it.
         fw.fail_call("HandleProtocol", 2, efi_unsupported);
       },
       {2}, {0, 1}, ""},
      {"no interface for the root port in the second pass",
       [](fake::firmware &fw, auto &, auto &) {
         // Three calls belong to the first pass, so the fourth is the root port in the second.
         fw.fail_call("HandleProtocol", 4, efi_unsupported);
       },
       {1, 2}, {1}, ""},
      {"a handle whose interface is null",
       [](fake::firmware &fw, auto &, auto &) {
         // HandleProtocol has nothing usable to give for this fourth handle; both passes must go
         // past it, and the three functions come out as if nothing had failed.
         fw.install_protocol(fw.new_handle(), efi_pci_io_protocol_guid, nullptr);
       },
       {1, 2}, {0, 1}, ""},
      {"the inner bridge's location is unknown",
       [](auto &, fake::pci_bus &bus, const auto &h) { bus.fail_location(h[1], efi_device_error); },
       {2}, {0, 1}, ""},
      {"the inner bridge's class word cannot be read",
       [](auto &, fake::pci_bus &bus, const auto &h) {
         // Both passes read the class word, so this costs the bridge its disconnect and its
         // clearing, where an unknown location costs only the disconnect.
         bus.fail_read(h[1], class_offset, efi_device_error);
       },
       {2}, {0}, ""},
      {"the inner bridge's Command cannot be read",
       [](auto &, fake::pci_bus &bus, const auto &h) {
         // The first pass does not depend on Command, so the driver is still disconnected.
         bus.fail_read(h[1], command_offset, efi_device_error);
       },
       {1, 2}, {0}, ""},
      {"the inner bridge's driver does not stop",
       [](fake::firmware &fw, auto &, auto &) {
         // The failed call is not among disconnect_calls(), which leaves position 2; the bridge is
         // cleared all the same.
         fw.fail_call("DisconnectController", 1, efi_device_error);
       },
       {2}, {0, 1}, ""},
      {"the root port's Command cannot be written",
       [](auto &, fake::pci_bus &bus, const auto &h) {
         // A failed write is the one per-handle fault here that is reported; the pass then goes on
         // to the next bridge.
         bus.fail_write(h[0], command_offset, efi_device_error);
       },
       {1, 2}, {1}, write_failed},
      {"no bridge's Command can be written",
       [](auto &, fake::pci_bus &bus, const auto &h) {
         bus.fail_write(h[0], command_offset, efi_device_error);
         bus.fail_write(h[1], command_offset, efi_unsupported);
       },
       {1, 2}, {}, std::string(write_failed) + write_failed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A plain TEST has no fixture to do this, and the globals would carry over from case to case.
    reset_loader_globals();
    fake::firmware fw;
    fake::pci_bus bus{fw};
    // A braced list is evaluated from left to right, so the handles are made in the order that the
    // counted HandleProtocol faults rely on.
    const std::vector<efi_handle> handles = {bus.add_function(0, 1, pci_bridge, 0x0007),
                                             bus.add_function(1, 0, pci_bridge, 0x0007),
                                             bus.add_function(2, 0, ethernet, 0x0006)};
    c.fault(fw, bus, handles);

    stop_pci_bridge_dma();

    std::vector<efi_handle> disconnected, cleared;
    for (const auto &call : fw.disconnect_calls()) {
      disconnected.push_back(call.controller);
    }
    std::vector<efi_handle> expected_disconnected, expected_cleared;
    for (int i : c.disconnected) {
      expected_disconnected.push_back(handles[i]);
    }
    for (int i : c.cleared) {
      expected_cleared.push_back(handles[i]);
    }
    EXPECT_EQ(disconnected, expected_disconnected);
    for (int i : {root_port, inner_bridge}) {
      const bool is_cleared = std::find(c.cleared.begin(), c.cleared.end(), i) != c.cleared.end();
      EXPECT_EQ(bus.config_word(handles[i], command_offset), is_cleared ? 0x0003 : 0x0007)
          << "bridge " << i;
    }
    // The device itself keeps bus mastering: the stop takes its driver and the bridges' bus
    // mastering, not its own Command bit.
    EXPECT_EQ(bus.config_word(handles[2], command_offset), 0x0006);
    EXPECT_EQ(fw.console_text(), c.console);
    EXPECT_TRUE(fw.pool_blocks().empty());
  }
}

// A firmware that reports more handles than the buffer it was given holds,
// yet says success: only the handles in the buffer are used.
TEST_F(PciDmaStop, NoHandleReadBeyondTheBuffer) {
  efi_handle bridge = bus.add_function(0, 1, pci_bridge, 0x0007);
  efi_handle device = bus.add_function(1, 0, ethernet, 0x0006);
  // The size comes back as 66 handles for a buffer of two; going by it would mean 132
  // HandleProtocol calls and reads past the buffer, where 4 calls are right.
  fw.located_handles_overstated_by = 64 * sizeof(efi_handle);
  stop_pci_bridge_dma();
  EXPECT_EQ(fw.call_count("HandleProtocol"), 4u);
  EXPECT_EQ(disconnected(), std::vector<efi_handle>{device});
  EXPECT_EQ(bus.config_word(bridge, command_offset), 0x0003);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

TEST_F(PciDmaStop, HandleBufferNotAllocated) {
  bus.add_function(1, 0, pci_bridge, 0x0007);
  fw.fail_call("AllocatePool", 1, efi_out_of_resources);
  stop_pci_bridge_dma();
  EXPECT_EQ(fw.call_count("LocateHandle"), 1u);
  EXPECT_EQ(fw.call_count("HandleProtocol"), 0u);
  EXPECT_EQ(fw.call_count("FreePool"), 0u);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n");
}

TEST(PciDmaStopSecondSearch, FailureGivesTheBufferBack) {
  struct second_search {
    const char *name;
    std::function<void(fake::firmware &, fake::pci_bus &)> fault;
  };
  const second_search cases[] = {
      {"a firmware failure",
       [](fake::firmware &fw, auto &) { fw.fail_call("LocateHandle", 2, efi_device_error); }},
      // The buffer no longer fits: the firmware says so.
      {"a device that appears between the two calls",
       [](fake::firmware &fw, fake::pci_bus &bus) {
         // The hook runs before the firmware answers, so the search finds two handles while the
         // buffer was sized for one.
         fw.on_call("LocateHandle", 2, [&bus] { bus.add_function(3, 0, ethernet, 0x0006); });
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_loader_globals();
    fake::firmware fw;
    fake::pci_bus bus{fw};
    efi_handle bridge = bus.add_function(1, 0, pci_bridge, 0x0007);
    c.fault(fw, bus);
    stop_pci_bridge_dma();
    EXPECT_EQ(fw.call_count("LocateHandle"), 2u);
    EXPECT_EQ(fw.call_count("HandleProtocol"), 0u);
    EXPECT_EQ(fw.console_text(), locate_failed);
    EXPECT_EQ(fw.call_count("FreePool"), 1u);
    EXPECT_TRUE(fw.pool_blocks().empty()) << "the buffer goes back";
    EXPECT_EQ(bus.config_word(bridge, command_offset), 0x0007);
  }
}

// What the first LocateHandle, the size probe, may answer.
TEST(PciDmaStopProbe, AnswersThatEndTheStop) {
  struct probe_case {
    const char *name;
    std::optional<efi_status> status;  // none: the firmware's own answer
    const char *console;
  };
  const probe_case cases[] = {
      {"a machine without PCI", std::nullopt, ""},
      {"a success without handles", efi_success, ""},
      {"not found", efi_not_found, ""},
      {"a firmware failure", efi_device_error, locate_failed},
      {"a refused search", efi_invalid_parameter, locate_failed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_loader_globals();
    fake::firmware fw;
    // Without a forced status no bus is made, and the firmware answers for a machine that has no
    // PCI handle.
    if (c.status) {
      fake::pci_bus bus{fw};
      bus.add_function(1, 0, ethernet, 0x0006);
      // The device above is there to be found, so it is the status that ends the stop; efi_success
      // also ends it, because a probe without a buffer has delivered no handle.
      fw.fail_call("LocateHandle", 1, *c.status);
      stop_pci_bridge_dma();
    } else {
      stop_pci_bridge_dma();
    }
    std::vector<std::string> names = fw.call_names();
    EXPECT_EQ(names.front(), "LocateHandle");
    EXPECT_EQ(fw.call_count("LocateHandle"), 1u);
    EXPECT_EQ(fw.call_count("AllocatePool"), 0u);
    EXPECT_EQ(fw.call_count("HandleProtocol"), 0u);
    EXPECT_EQ(fw.console_text(), c.console);
  }
}

}  // namespace
