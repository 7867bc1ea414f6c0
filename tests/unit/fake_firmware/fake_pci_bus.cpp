/*
 * Answers PCI I/O calls from configuration spaces held in memory. add_function builds a function,
 * fills its space and installs its protocol; the static protocol members later find that function
 * by searching the bus in instance for the protocol's address. Reads and writes both end in
 * config_access, which applies scripted failures first, then the argument checks, then the copy,
 * and logs what was carried out. The bus must outlive the calls made on its protocols.
 */
#include "tests/unit/fake_firmware/fake_pci_bus.h"

#include <cstring>
#include <stdexcept>

namespace fake {

namespace {

pci_bus *instance = nullptr;

constexpr uint32_t command_offset = 0x04;
constexpr uint32_t class_offset = 0x0a;

uint32_t width_bytes(efi_pci_io_protocol_width width) {
  // Meant for the plain widths, numbered from 0 for 8 bits to 3 for 64 bits: width 2 gives 4
  // bytes.
  return 1u << width;
}

}  // namespace

pci_bus::pci_bus(firmware &fw) : fw_(fw) {
  if (instance != nullptr) {
    throw std::logic_error("only one fake PCI bus at a time");
  }
  instance = this;
}

pci_bus::~pci_bus() {
  instance = nullptr;
}

efi_handle pci_bus::add_function(uint32_t bus, uint32_t device, uint16_t class_word,
                                 uint16_t command, uint32_t function_number) {
  auto f = std::make_unique<function>();
  f->protocol.pci.read = pci_read;
  f->protocol.pci.write = pci_write;
  f->protocol.get_location = get_location;
  f->handle = fw_.new_handle();
  f->bus = bus;
  f->device = device;
  f->function_number = function_number;
  for (uint32_t i = 0; i < pci_config_size; ++i) {
    // functions_ does not hold the new function yet, so the first one counts as 0. Byte 2 of the
    // second function is 0x10 + 14 + 1 = 0x1f. The command and class words go over the pattern
    // afterwards.
    f->config[i] = static_cast<uint8_t>(functions_.size() * 0x10 + i * 7 + 1);
  }
  std::memcpy(&f->config[command_offset], &command, sizeof(command));
  std::memcpy(&f->config[class_offset], &class_word, sizeof(class_word));
  fw_.install_protocol(f->handle, efi_pci_io_protocol_guid, &f->protocol);
  // The vector owns pointers, so its growth moves no function and the installed protocol's address
  // stays valid.
  functions_.push_back(std::move(f));
  return functions_.back()->handle;
}

pci_bus::function &pci_bus::of(efi_pci_io_protocol *self) {
  if (instance != nullptr) {
    for (auto &f : instance->functions_) {
      if (&f->protocol == self) {
        return *f;
      }
    }
  }
  throw std::logic_error("a PCI I/O call on an unknown protocol");
}

pci_bus::function &pci_bus::by_handle(efi_handle handle) {
  for (auto &f : functions_) {
    if (f->handle == handle) {
      return *f;
    }
  }
  throw std::logic_error("not a handle of the fake PCI bus");
}

std::array<uint8_t, pci_config_size> &pci_bus::config(efi_handle handle) {
  return by_handle(handle).config;
}

uint16_t pci_bus::config_word(efi_handle handle, uint32_t offset) {
  const auto &space = config(handle);
  if (offset + sizeof(uint16_t) > space.size()) {
    throw std::logic_error("a configuration word beyond the space");
  }
  uint16_t word;
  std::memcpy(&word, &space[offset], sizeof(word));
  return word;
}

// Matches the offset an access starts at: a failure set for 0x04 does not stop an 8-byte read at
// 0x00. A second call for the same offset replaces the status.
void pci_bus::fail_read(efi_handle handle, uint32_t offset, efi_status status) {
  by_handle(handle).failing_reads[offset] = status;
}

void pci_bus::fail_write(efi_handle handle, uint32_t offset, efi_status status) {
  by_handle(handle).failing_writes[offset] = status;
}

void pci_bus::fail_location(efi_handle handle, efi_status status) {
  by_handle(handle).location_status = status;
}

std::vector<pci_config_access> pci_bus::writes() const {
  std::vector<pci_config_access> found;
  for (const auto &access : accesses_) {
    if (access.write) {
      found.push_back(access);
    }
  }
  return found;
}

// Widths beyond 64 bits (the FIFO and fill forms) are not modelled.
efi_status pci_bus::config_access(efi_pci_io_protocol *self, bool write,
                                  efi_pci_io_protocol_width width, uint32_t offset,
                                  uint32_t count, void *buffer) {
  function &f = of(self);
  const auto &failing = write ? f.failing_writes : f.failing_reads;
  // A scripted failure comes before the argument checks and returns without a log entry.
  if (auto it = failing.find(offset); it != failing.end()) {
    return it->second;
  }
  if (width > efi_pci_io_width_uint64 || buffer == nullptr) {
    return efi_invalid_parameter;
  }
  const uint32_t bytes = width_bytes(width) * count;
  // An access must be aligned to its width. Testing offset against the size first keeps the
  // subtraction from wrapping. At offset 252, one 32-bit element fits the 4 bytes left, and two
  // are refused.
  if (offset % width_bytes(width) != 0 || offset > pci_config_size ||
      bytes > pci_config_size - offset) {
    return efi_unsupported;
  }
  if (write) {
    std::memcpy(&f.config[offset], buffer, bytes);
  } else {
    std::memcpy(buffer, &f.config[offset], bytes);
  }
  // Taken from the space, which holds the data after a read or a write alike. A 64-bit element is
  // cut to its first 4 bytes, the size of value.
  uint32_t value = 0;
  std::memcpy(&value, &f.config[offset], width_bytes(width) < 4 ? width_bytes(width) : 4);
  instance->accesses_.push_back({f.handle, write, width, offset, count, value});
  return efi_success;
}

efi_status pci_bus::pci_read(efi_pci_io_protocol *self, efi_pci_io_protocol_width width,
                             uint32_t offset, uint32_t count, void *buffer) {
  return firmware::serve("Pci.Read", [&](firmware &) {
    return config_access(self, false, width, offset, count, buffer);
  });
}

efi_status pci_bus::pci_write(efi_pci_io_protocol *self, efi_pci_io_protocol_width width,
                              uint32_t offset, uint32_t count, void *buffer) {
  return firmware::serve("Pci.Write", [&](firmware &) {
    return config_access(self, true, width, offset, count, buffer);
  });
}

efi_status pci_bus::get_location(efi_pci_io_protocol *self, uint32_t *segment, uint32_t *bus,
                                 uint32_t *device, uint32_t *function_number) {
  return firmware::serve("GetLocation", [&](firmware &) {
    function &f = of(self);
    // A scripted status wins over the null checks and leaves the outputs unwritten.
    if (f.location_status != efi_success) {
      return f.location_status;
    }
    if (segment == nullptr || bus == nullptr || device == nullptr || function_number == nullptr) {
      return efi_invalid_parameter;
    }
    *segment = 0;
    *bus = f.bus;
    *device = f.device;
    *function_number = f.function_number;
    return efi_success;
  });
}

}  // namespace fake
