// The EFI system table that the firmware hands to the entry point.
#ifndef VARKO_UEFI_EFI_SYSTEM_TABLE_H
#define VARKO_UEFI_EFI_SYSTEM_TABLE_H

#include "uefi/efi/boot_services.h"
#include "uefi/efi/runtime_services.h"
#include "uefi/efi/simple_text.h"
#include "uefi/efi/types.h"

// "IBI SYST" read as a little-endian 64-bit number.
inline constexpr uint32_t efi_system_table_signature_low = 0x20494249;
// The upper half, stored as the bytes 53 59 53 54. Joined with the lower half it gives
// 0x5453595320494249, to be compared with hdr.signature.
inline constexpr uint32_t efi_system_table_signature_high = 0x54535953;

// An element of the array below. A table is found by comparing GUIDs, and vendor_table then points
// to data whose layout depends on that GUID.
struct efi_configuration_table {
  efi_guid vendor_guid;
  void *vendor_table;
};
static_assert(sizeof(efi_configuration_table) == 20);

struct efi_system_table {
  efi_table_header hdr;
  char16 *firmware_vendor;
  uint32_t firmware_revision;
  efi_handle console_in_handle;
  efi_simple_text_input_protocol *con_in;
  efi_handle console_out_handle;
  efi_simple_text_output_protocol *con_out;
  efi_handle standard_error_handle;
  efi_simple_text_output_protocol *std_err;
  efi_runtime_services *runtime_services;
  // Must not be used once ExitBootServices has succeeded, and neither must the console protocols;
  // runtime_services stays usable.
  efi_boot_services *boot_services;
  // Counts elements, not bytes: 10 entries take 10 * 20 = 200 bytes.
  uint32_t number_of_table_entries;
  efi_configuration_table *configuration_table;
};
static_assert(sizeof(efi_system_table) == 72);
static_assert(offsetof(efi_system_table, con_in) == 36);
static_assert(offsetof(efi_system_table, con_out) == 44);
static_assert(offsetof(efi_system_table, runtime_services) == 56);
static_assert(offsetof(efi_system_table, boot_services) == 60);
static_assert(offsetof(efi_system_table, number_of_table_entries) == 64);
static_assert(offsetof(efi_system_table, configuration_table) == 68);

#endif
