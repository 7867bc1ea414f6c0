// The PCI functions as the firmware left them at the hand-over, read as a
// kernel would: through the configuration window (ECAM) of the host bridge
// that the kernel's tree describes. For each function present, its class
// word and its Command register, so that the host sees which of them may
// still master the bus. With the MMU off these are plain device loads.
#include "testkernel/fdt_walk.h"
#include "testkernel/report.h"
#include "testkernel/uefi_tables.h"

namespace {

constexpr uint32_t ecam_bus_shift = 20;
constexpr uint32_t ecam_device_shift = 15;
constexpr uint32_t ecam_function_shift = 12;
constexpr uint32_t devices_per_bus = 32;
constexpr uint32_t functions_per_device = 8;

constexpr uint32_t config_id = 0x00;
constexpr uint32_t config_command = 0x04;
constexpr uint32_t config_class_revision = 0x08;
constexpr uint32_t config_header_word = 0x0c;
constexpr uint32_t absent_vendor = 0xffff;
constexpr uint32_t multi_function_bit = 0x00800000;  // header type bit 7

// The tree's defaults when the root gives no cell counts.
constexpr uint32_t default_address_cells = 2;
constexpr uint32_t default_size_cells = 1;

struct ecam_host {
  uint32_t address_cells, size_cells;  // the root's, for the host's "reg"
  // The root's child being read, and what it said so far.
  bool is_pci, is_ecam;
  uint32_t reg, reg_length, bus_range, bus_range_length;
  // The first ECAM host found.
  bool found;
  uint32_t window_high, window, window_size_high, window_size, first_bus, last_bus;
};

void host_begin_node(void *context, unsigned depth, const char *) {
  auto &host = *static_cast<ecam_host *>(context);
  if (depth == 2) {
    host.is_pci = host.is_ecam = false;
    host.reg_length = host.bus_range_length = 0;
  }
}

void host_property(void *context, unsigned depth, const char *name, uint32_t value,
                   uint32_t length) {
  auto &host = *static_cast<ecam_host *>(context);
  if (depth == 1 && length == 4 && same_text(name, "#address-cells")) {
    host.address_cells = big_endian_at(value);
  } else if (depth == 1 && length == 4 && same_text(name, "#size-cells")) {
    host.size_cells = big_endian_at(value);
  } else if (depth != 2) {
    return;
  } else if (same_text(name, "device_type")) {
    host.is_pci = same_text(reinterpret_cast<const char *>(value), "pci");
  } else if (same_text(name, "compatible")) {
    // The first string of the list is the one that names the window's kind.
    host.is_ecam = same_text(reinterpret_cast<const char *>(value), "pci-host-ecam-generic");
  } else if (same_text(name, "reg")) {
    host.reg = value;
    host.reg_length = length;
  } else if (same_text(name, "bus-range")) {
    host.bus_range = value;
    host.bus_range_length = length;
  }
}

// A number of one or two cells; false for other counts.
bool read_cells(uint32_t value, uint32_t cells, uint32_t &high, uint32_t &low) {
  if (cells != 1 && cells != 2) {
    return false;
  }
  high = cells == 2 ? big_endian_at(value) : 0;
  low = big_endian_at(value + (cells - 1) * 4);
  return true;
}

void host_end_node(void *context, unsigned depth) {
  auto &host = *static_cast<ecam_host *>(context);
  const uint32_t reg_size = (host.address_cells + host.size_cells) * 4;
  if (depth != 2 || host.found || !host.is_pci || !host.is_ecam || host.reg_length < reg_size) {
    return;
  }
  host.found =
      read_cells(host.reg, host.address_cells, host.window_high, host.window) &&
      read_cells(host.reg + host.address_cells * 4, host.size_cells, host.window_size_high,
                 host.window_size);
  host.first_bus = 0;
  host.last_bus = 0xff;
  if (host.bus_range_length == 8) {
    host.first_bus = big_endian_at(host.bus_range);
    host.last_bus = big_endian_at(host.bus_range + 4);
  }
}

uint32_t config_read(uint32_t function, uint32_t offset) {
  return *reinterpret_cast<const volatile uint32_t *>(function + offset);
}

char hex_digit(uint32_t value) {
  value &= 0xf;
  return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}

// "pci_BB:DD.F_<what>"
void report_function_word(uint32_t bus, uint32_t device, uint32_t function, const char *what,
                          uint32_t value) {
  char key[32] = "pci_";
  unsigned n = 4;
  key[n++] = hex_digit(bus >> 4);
  key[n++] = hex_digit(bus);
  key[n++] = ':';
  key[n++] = hex_digit(device >> 4);
  key[n++] = hex_digit(device);
  key[n++] = '.';
  key[n++] = hex_digit(function);
  key[n++] = '_';
  for (; *what != '\0' && n < sizeof(key) - 1; ++what) {
    key[n++] = *what;
  }
  key[n] = '\0';
  report_hex(key, value);
}

// Each function present on the buses that the window reaches.
uint32_t report_functions(const ecam_host &host) {
  uint32_t present = 0;
  const uint32_t buses = host.window_size >> ecam_bus_shift;
  for (uint32_t bus = host.first_bus; bus <= host.last_bus && bus - host.first_bus < buses;
       ++bus) {
    for (uint32_t device = 0; device < devices_per_bus; ++device) {
      for (uint32_t function = 0; function < functions_per_device; ++function) {
        const uint32_t config = host.window + ((bus - host.first_bus) << ecam_bus_shift) +
                                (device << ecam_device_shift) +
                                (function << ecam_function_shift);
        if ((config_read(config, config_id) & 0xffff) == absent_vendor) {
          if (function == 0) {
            break;
          }
          continue;
        }
        ++present;
        report_function_word(bus, device, function, "class",
                             config_read(config, config_class_revision) >> 16);
        report_function_word(bus, device, function, "command",
                             config_read(config, config_command) & 0xffff);
        if (function == 0 && (config_read(config, config_header_word) & multi_function_bit) == 0) {
          break;
        }
      }
    }
  }
  return present;
}

}  // namespace

bool report_pci_functions(uint32_t tree) {
  ecam_host host{};
  host.address_cells = default_address_cells;
  host.size_cells = default_size_cells;
  walk_fdt(tree, {&host, host_begin_node, host_property, host_end_node});
  if (!host.found) {
    report_text("pci_ecam", "none");
    return true;
  }
  // Beyond 4 GiB a kernel with the MMU off cannot reach it.
  if (host.window_high != 0 || host.window_size_high != 0 ||
      static_cast<uint64_t>(host.window) + host.window_size > (1ull << 32)) {
    report_text("pci_ecam", "unreachable");
    return false;
  }
  report_range("pci_ecam", host.window, host.window + host.window_size);
  report_hex("pci_functions", report_functions(host));
  return true;
}
