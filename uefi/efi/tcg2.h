// The TCG2 protocol of the TCG EFI Protocol Specification: the TPM's event
// log and measurements into its PCRs.
#ifndef VARKO_UEFI_EFI_TCG2_H
#define VARKO_UEFI_EFI_TCG2_H

#include "uefi/efi/types.h"

// Measures data into the TPM and gives access to the log of such measurements. The caller builds
// an event record, with its own bytes straight after the packed header, and passes it to
// hash_log_extend_event beside the address of the data. The firmware hashes the data, extends the
// PCR named in the header and logs the record, so the logged bytes may differ from the hashed
// ones.
constexpr efi_guid efi_tcg2_protocol_guid = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};

using efi_tcg2_event_log_format = uint32_t;
inline constexpr efi_tcg2_event_log_format efi_tcg2_event_log_format_tcg_1_2 = 0x1;
inline constexpr efi_tcg2_event_log_format efi_tcg2_event_log_format_tcg_2 = 0x2;

// The event record that HashLogExtendEvent takes: packed, as the TCG
// specification lays it out, the event data directly after the header.
struct [[gnu::packed]] efi_tcg2_event_header {
  // The size of this header alone, 14. Without packing, pcr_index would move from offset 6 to 8
  // and the size would become 16.
  uint32_t header_size;
  uint16_t header_version;
  uint32_t pcr_index;
  uint32_t event_type;
};
static_assert(sizeof(efi_tcg2_event_header) == 14);

struct [[gnu::packed]] efi_tcg2_event {
  // Covers the whole record, this field included: 10 bytes of event data give 18 + 10 = 28.
  uint32_t size;
  efi_tcg2_event_header header;
  uint8_t event[];
};
static_assert(sizeof(efi_tcg2_event) == 18);

struct efi_tcg2_boot_service_capability;

struct efi_tcg2_protocol {
  efi_status (*get_capability)(efi_tcg2_protocol *self,
                               efi_tcg2_boot_service_capability *protocol_capability);
  // Gives the addresses of the first and the last entry; the last one tells a reader where to
  // stop, as no total size is returned.
  efi_status (*get_event_log)(efi_tcg2_protocol *self, efi_tcg2_event_log_format event_log_format,
                              efi_physical_address *event_log_location,
                              efi_physical_address *event_log_last_entry,
                              uint8_t *event_log_truncated);
  // self takes r0, r1 stays unused and flags fills the pair r2 and r3; the rest goes to the stack.
  // data_to_hash_len counts the data, not the event.
  efi_status (*hash_log_extend_event)(efi_tcg2_protocol *self, uint64_t flags,
                                      efi_physical_address data_to_hash,
                                      uint64_t data_to_hash_len, efi_tcg2_event *efi_tcg_event);
  efi_status (*submit_command)(efi_tcg2_protocol *self, uint32_t input_parameter_block_size,
                               uint8_t *input_parameter_block,
                               uint32_t output_parameter_block_size,
                               uint8_t *output_parameter_block);
  efi_status (*get_active_pcr_banks)(efi_tcg2_protocol *self, uint32_t *active_pcr_banks);
  efi_status (*set_active_pcr_banks)(efi_tcg2_protocol *self, uint32_t active_pcr_banks);
  efi_status (*get_result_of_set_active_pcr_banks)(efi_tcg2_protocol *self,
                                                   uint32_t *operation_present,
                                                   uint32_t *response);
};
static_assert(sizeof(efi_tcg2_protocol) == 28);
static_assert(offsetof(efi_tcg2_protocol, hash_log_extend_event) == 8);

#endif
