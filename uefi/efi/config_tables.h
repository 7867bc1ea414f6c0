// Configuration tables that the firmware publishes and the loader reads.
#ifndef VARKO_UEFI_EFI_CONFIG_TABLES_H
#define VARKO_UEFI_EFI_CONFIG_TABLES_H

#include "uefi/efi/types.h"

constexpr efi_guid efi_rt_properties_table_guid = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
constexpr efi_guid efi_dtb_table_guid = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
// Holds the TPM events logged after the event log was first fetched, which that copy lacks.
constexpr efi_guid efi_tcg2_final_events_table_guid = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};

// Which runtime services still work after ExitBootServices.
struct efi_rt_properties_table {
  uint16_t version;
  uint16_t length;
  // One bit per runtime service; if the firmware publishes no such table, all of them count as
  // supported.
  uint32_t runtime_services_supported;
};
static_assert(sizeof(efi_rt_properties_table) == 8);
static_assert(offsetof(efi_rt_properties_table, runtime_services_supported) == 4);

inline constexpr uint32_t efi_rt_supported_set_virtual_address_map = 0x80;

// Events the firmware logged after its TCG2 event log was first asked
// for; TCG_PCR_EVENT2 entries follow the header back to back.
struct efi_tcg2_final_events_table {
  uint64_t version;
  uint64_t number_of_events;
};
static_assert(sizeof(efi_tcg2_final_events_table) == 16);
static_assert(offsetof(efi_tcg2_final_events_table, number_of_events) == 8);

#endif
