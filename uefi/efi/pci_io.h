// The PCI I/O protocol of one PCI function.
#ifndef VARKO_UEFI_EFI_PCI_IO_H
#define VARKO_UEFI_EFI_PCI_IO_H

#include "uefi/efi/types.h"

// Gives a caller access to one PCI function through a table of firmware function pointers. The
// protocol is found by this GUID, and its functions take the protocol pointer itself as first
// argument. Registers are reached through three read/write pairs: two address a BAR by index and
// offset, the third addresses configuration space by offset alone. The firmware fills the table,
// so the order and size of the members are a binary contract, which the assertions at the end pin
// for 32-bit ARM.
constexpr efi_guid efi_pci_io_protocol_guid = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

// The value is the base-two logarithm of the element size: 2 stands for 1 << 2 = 4 bytes. The
// count arguments number elements, not bytes, so width 2 with count 3 moves 12 bytes.
enum efi_pci_io_protocol_width : uint32_t {
  efi_pci_io_width_uint8 = 0,
  efi_pci_io_width_uint16 = 1,
  efi_pci_io_width_uint32 = 2,
  efi_pci_io_width_uint64 = 3,
};

struct efi_pci_io_protocol;

using efi_pci_io_protocol_config = efi_status (*)(efi_pci_io_protocol *self,
                                                  efi_pci_io_protocol_width width,
                                                  uint32_t offset, uint32_t count, void *buffer);
using efi_pci_io_protocol_io_mem = efi_status (*)(efi_pci_io_protocol *self,
                                                  efi_pci_io_protocol_width width,
                                                  uint8_t bar_index, uint64_t offset,
                                                  uint32_t count, void *buffer);

struct efi_pci_io_protocol_access {
  efi_pci_io_protocol_io_mem read;
  efi_pci_io_protocol_io_mem write;
};

struct efi_pci_io_protocol_config_access {
  efi_pci_io_protocol_config read;
  efi_pci_io_protocol_config write;
};

struct efi_pci_io_protocol {
  // self, width and bar_index take r0 to r2, and a 64-bit argument cannot start in r3, so offset
  // goes to the stack. Declared as 32 bits it would land in r3 and shift what follows.
  efi_status (*poll_mem)(efi_pci_io_protocol *self, efi_pci_io_protocol_width width,
                         uint8_t bar_index, uint64_t offset, uint64_t mask, uint64_t value,
                         uint64_t delay, uint64_t *result);
  efi_status (*poll_io)(efi_pci_io_protocol *self, efi_pci_io_protocol_width width,
                        uint8_t bar_index, uint64_t offset, uint64_t mask, uint64_t value,
                        uint64_t delay, uint64_t *result);
  efi_pci_io_protocol_access mem;
  efi_pci_io_protocol_access io;
  efi_pci_io_protocol_config_access pci;
  efi_status (*copy_mem)(efi_pci_io_protocol *self, efi_pci_io_protocol_width width,
                         uint8_t dest_bar_index, uint64_t dest_offset, uint8_t src_bar_index,
                         uint64_t src_offset, uint32_t count);
  // number_of_bytes goes both ways: the firmware may map less than was asked, so the caller has to
  // read it back. The mapping it returns is the token for unmap.
  efi_status (*map)(efi_pci_io_protocol *self, uint32_t operation, void *host_address,
                    uint32_t *number_of_bytes, efi_physical_address *device_address,
                    void **mapping);
  efi_status (*unmap)(efi_pci_io_protocol *self, void *mapping);
  efi_status (*allocate_buffer)(efi_pci_io_protocol *self, efi_allocate_type type,
                                efi_memory_type memory_type, uint32_t pages,
                                void **host_address, uint64_t attributes);
  efi_status (*free_buffer)(efi_pci_io_protocol *self, uint32_t pages, void *host_address);
  efi_status (*flush)(efi_pci_io_protocol *self);
  efi_status (*get_location)(efi_pci_io_protocol *self, uint32_t *segment_number,
                             uint32_t *bus_number, uint32_t *device_number,
                             uint32_t *function_number);
  efi_status (*attributes)(efi_pci_io_protocol *self, uint32_t operation, uint64_t attributes,
                           uint64_t *result);
  efi_status (*get_bar_attributes)(efi_pci_io_protocol *self, uint8_t bar_index,
                                   uint64_t *supports, void **resources);
  efi_status (*set_bar_attributes)(efi_pci_io_protocol *self, uint64_t attributes,
                                   uint8_t bar_index, uint64_t *offset, uint64_t *length);
  uint64_t rom_size;
  void *rom_image;
};
// rom_image ends at 84; the 64-bit rom_size raises the alignment to 8, which pads the size to 88.
static_assert(sizeof(efi_pci_io_protocol) == 88);
static_assert(offsetof(efi_pci_io_protocol, pci) == 24);
static_assert(offsetof(efi_pci_io_protocol, get_location) == 56);
static_assert(offsetof(efi_pci_io_protocol, rom_size) == 72);

#endif
