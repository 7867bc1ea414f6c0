// The runtime services table, valid before and after ExitBootServices.
#ifndef VARKO_UEFI_EFI_RUNTIME_SERVICES_H
#define VARKO_UEFI_EFI_RUNTIME_SERVICES_H

#include "uefi/efi/types.h"

// Lays out the table of firmware calls that outlive boot services, with the time, variable and
// reset types they take. The table is reached through the system table, and its functions take no
// self argument. A variable is identified by its name and vendor GUID together. The time structure
// spells out its padding, so that nanosecond lies at offset 8 and the whole is 16 bytes.
struct efi_time {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t pad1;
  uint32_t nanosecond;
  int16_t time_zone;
  uint8_t daylight;
  uint8_t pad2;
};
static_assert(sizeof(efi_time) == 16);

struct efi_time_capabilities {
  uint32_t resolution;
  uint32_t accuracy;
  uint8_t sets_to_zero;
};

enum efi_reset_type : uint32_t {
  efi_reset_cold = 0,
  efi_reset_warm = 1,
  efi_reset_shutdown = 2,
  efi_reset_platform_specific = 3,
};

// The vendor of the variables that the UEFI specification itself defines.
constexpr efi_guid efi_global_variable_guid = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// Bits to be combined. A variable that survives a reset and stays readable after the exit needs
// 0x1 | 0x2 | 0x4 = 0x7, because runtime access also requires boot service access.
inline constexpr uint32_t efi_variable_non_volatile = 0x1;
inline constexpr uint32_t efi_variable_bootservice_access = 0x2;
inline constexpr uint32_t efi_variable_runtime_access = 0x4;

struct efi_capsule_header;

struct efi_runtime_services {
  efi_table_header hdr;

  efi_status (*get_time)(efi_time *time, efi_time_capabilities *capabilities);
  efi_status (*set_time)(efi_time *time);
  efi_status (*get_wakeup_time)(uint8_t *enabled, uint8_t *pending, efi_time *time);
  efi_status (*set_wakeup_time)(uint8_t enable, efi_time *time);

  // The first size is the descriptor count times descriptor_size, in bytes: 3 descriptors with a
  // stride of 48 give 144. The stride is the firmware's own and may exceed
  // sizeof(efi_memory_descriptor), so the entries must be packed by it.
  efi_status (*set_virtual_address_map)(uint32_t memory_map_size, uint32_t descriptor_size,
                                        uint32_t descriptor_version,
                                        efi_memory_descriptor *virtual_map);
  efi_status (*convert_pointer)(uint32_t debug_disposition, void **address);

  // data_size is the buffer's capacity on entry and the value's length on return. Too small a
  // buffer gives EFI_BUFFER_TOO_SMALL and the length needed, so a caller can ask for the size
  // first.
  efi_status (*get_variable)(const char16 *variable_name, const efi_guid *vendor_guid,
                             uint32_t *attributes, uint32_t *data_size, void *data);
  // Walks the variables by feedback: the name and GUID from one call are the input of the next,
  // starting from an empty name.
  efi_status (*get_next_variable_name)(uint32_t *variable_name_size, char16 *variable_name,
                                       efi_guid *vendor_guid);
  efi_status (*set_variable)(const char16 *variable_name, const efi_guid *vendor_guid,
                             uint32_t attributes, uint32_t data_size, const void *data);

  efi_status (*get_next_high_monotonic_count)(uint32_t *high_count);
  void (*reset_system)(efi_reset_type reset_type, efi_status reset_status, uint32_t data_size,
                       const void *reset_data);

  efi_status (*update_capsule)(efi_capsule_header **capsule_header_array, uint32_t capsule_count,
                               efi_physical_address scatter_gather_list);
  efi_status (*query_capsule_capabilities)(efi_capsule_header **capsule_header_array,
                                           uint32_t capsule_count, uint64_t *maximum_capsule_size,
                                           efi_reset_type *reset_type);
  efi_status (*query_variable_info)(uint32_t attributes, uint64_t *maximum_variable_storage_size,
                                    uint64_t *remaining_variable_storage_size,
                                    uint64_t *maximum_variable_size);
};
// The 24-byte header and 14 pointers of 4 bytes make 80.
static_assert(sizeof(efi_runtime_services) == 80);
static_assert(offsetof(efi_runtime_services, set_virtual_address_map) == 40);
static_assert(offsetof(efi_runtime_services, get_variable) == 48);
static_assert(offsetof(efi_runtime_services, set_variable) == 56);

#endif
