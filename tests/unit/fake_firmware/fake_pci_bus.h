// A PCI bus for the fake firmware: functions, each with a PCI I/O protocol
// on a handle of its own and 256 bytes of configuration space. Pci.Read,
// Pci.Write and GetLocation are served as "Pci.Read", "Pci.Write" and
// "GetLocation" (the firmware's fail_call and on_call reach them); each
// function can also fail its own accesses.
#ifndef VARKO_TESTS_FAKE_PCI_BUS_H
#define VARKO_TESTS_FAKE_PCI_BUS_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/efi/pci_io.h"

namespace fake {

inline constexpr uint32_t pci_config_size = 256;

// One Pci.Read or Pci.Write that was carried out; value is what was read
// or written, in the access's width (the first element's when count > 1).
struct pci_config_access {
  efi_handle handle;
  bool write;
  efi_pci_io_protocol_width width;
  uint32_t offset;
  uint32_t count;
  uint32_t value;
};

class pci_bus {
public:
  explicit pci_bus(firmware &fw);
  ~pci_bus();
  pci_bus(const pci_bus &) = delete;
  pci_bus &operator=(const pci_bus &) = delete;

  // A function at segment 0, bus:device.function with this class word
  // (base class and sub-class) and Command register; the rest of its
  // configuration space holds a pattern of its own, so that a stray write
  // shows. Returns its handle.
  efi_handle add_function(uint32_t bus, uint32_t device, uint16_t class_word, uint16_t command,
                          uint32_t function = 0);

  std::array<uint8_t, pci_config_size> &config(efi_handle handle);
  uint16_t config_word(efi_handle handle, uint32_t offset);

  // Every access of this function at this offset fails with status.
  void fail_read(efi_handle handle, uint32_t offset, efi_status status);
  void fail_write(efi_handle handle, uint32_t offset, efi_status status);
  void fail_location(efi_handle handle, efi_status status);

  const std::vector<pci_config_access> &accesses() const { return accesses_; }
  // Only the writes.
  std::vector<pci_config_access> writes() const;

private:
  struct function {
    efi_pci_io_protocol protocol;  // first: a protocol pointer is its function's
    efi_handle handle;
    uint32_t bus, device, function_number;
    std::array<uint8_t, pci_config_size> config;
    std::map<uint32_t, efi_status> failing_reads, failing_writes;
    efi_status location_status = efi_success;
  };

  static function &of(efi_pci_io_protocol *self);
  function &by_handle(efi_handle handle);
  static efi_status config_access(efi_pci_io_protocol *self, bool write,
                                  efi_pci_io_protocol_width width, uint32_t offset,
                                  uint32_t count, void *buffer);
  static efi_status pci_read(efi_pci_io_protocol *self, efi_pci_io_protocol_width width,
                             uint32_t offset, uint32_t count, void *buffer);
  static efi_status pci_write(efi_pci_io_protocol *self, efi_pci_io_protocol_width width,
                              uint32_t offset, uint32_t count, void *buffer);
  static efi_status get_location(efi_pci_io_protocol *self, uint32_t *segment, uint32_t *bus,
                                 uint32_t *device, uint32_t *function);

  firmware &fw_;
  std::vector<std::unique_ptr<function>> functions_;
  std::vector<pci_config_access> accesses_;
};

}  // namespace fake

#endif
