// Stops DMA by PCI devices before the exit from boot services, so that no
// device writes into memory the kernel is about to use. Two passes over
// the firmware's PCI I/O handles: the drivers of devices behind bridges are
// disconnected (VGA controllers keep theirs, so that the console stays),
// then every PCI-to-PCI bridge stops forwarding bus-master cycles.
#include "uefi/pci_dma_stop.h"

#include "uefi/efi/pci_io.h"
#include "uefi/firmware.h"
#include "uefi/handle_lookup.h"
#include "uefi/log.h"

namespace {

// Configuration space, 16-bit registers.
constexpr uint32_t pci_command_offset = 0x04;
constexpr uint32_t pci_class_offset = 0x0a;
constexpr uint16_t pci_command_bus_master = 0x0004;
// Base class in the high byte, sub-class in the low one.
constexpr uint16_t pci_class_vga_display = 0x0300;
constexpr uint16_t pci_class_pci_bridge = 0x0604;

constexpr const char *locate_failed = LOG_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n";

// The handle's PCI I/O interface, or null when it has none.
efi_pci_io_protocol *pci_io_of(efi_handle handle) {
  void *interface = nullptr;
  if (boot_services()->handle_protocol(handle, &efi_pci_io_protocol_guid, &interface) !=
      efi_success) {
    return nullptr;
  }
  return static_cast<efi_pci_io_protocol *>(interface);
}

bool read_config_word(efi_pci_io_protocol *pci, uint32_t offset, uint16_t *value) {
  return pci->pci.read(pci, efi_pci_io_width_uint16, offset, 1, value) == efi_success;
}

// Behind a bridge: on a bus other than the root bus 0.
bool behind_bridge(efi_pci_io_protocol *pci) {
  uint32_t segment, bus, device, function;
  return pci->get_location(pci, &segment, &bus, &device, &function) == efi_success && bus != 0;
}

void disconnect_devices_behind_bridges(const efi_handle *handles, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    efi_pci_io_protocol *pci = pci_io_of(handles[i]);
    uint16_t class_word;
    if (pci == nullptr || !behind_bridge(pci) ||
        !read_config_word(pci, pci_class_offset, &class_word) ||
        class_word == pci_class_vga_display) {
      continue;
    }
    // A driver that will not stop leaves nothing else to try.
    boot_services()->disconnect_controller(handles[i], nullptr, nullptr);
  }
}

void clear_bridge_bus_masters(const efi_handle *handles, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    efi_pci_io_protocol *pci = pci_io_of(handles[i]);
    uint16_t class_word, command;
    if (pci == nullptr || !read_config_word(pci, pci_class_offset, &class_word) ||
        class_word != pci_class_pci_bridge ||
        !read_config_word(pci, pci_command_offset, &command) ||
        (command & pci_command_bus_master) == 0) {
      continue;
    }
    command = static_cast<uint16_t>(command & ~pci_command_bus_master);
    if (pci->pci.write(pci, efi_pci_io_width_uint16, pci_command_offset, 1, &command) !=
        efi_success) {
      log_printf(LOG_LEVEL_ERROR "ERROR: Failed to disable PCI busmastering\n");
    }
  }
}

}  // namespace

void stop_pci_bridge_dma() {
  uint32_t size = 0;
  efi_status status = boot_services()->locate_handle(efi_by_protocol, &efi_pci_io_protocol_guid,
                                                     nullptr, &size, nullptr);
  if (status == efi_success || status == efi_not_found) {
    return;  // no PCI
  }
  if (status != efi_buffer_too_small) {
    log_printf(locate_failed);
    return;
  }
  efi_handle *pci_handle;
  uint32_t count;
  status = locate_handles_in_pool(&efi_pci_io_protocol_guid, size, &pci_handle, &count);
  if (pci_handle == nullptr) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  if (status != efi_success) {
    log_printf(locate_failed);
  } else {
    disconnect_devices_behind_bridges(pci_handle, count);
    clear_bridge_bus_masters(pci_handle, count);
  }
  boot_services()->free_pool(pci_handle);
}
