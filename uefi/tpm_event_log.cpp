#include "uefi/tpm_event_log.h"

#include "boot/string_routines.h"
#include "uefi/config_table.h"
#include "uefi/efi/config_tables.h"
#include "uefi/efi/tcg2.h"
#include "uefi/firmware.h"
#include "uefi/kernel_records.h"
#include "uefi/log.h"
#include "uefi/tpm_log_entries.h"

namespace {

struct firmware_log {
  efi_tcg2_event_log_format format;
  efi_physical_address location;
  efi_physical_address last_entry;
};

bool get_event_log(efi_tcg2_protocol *tcg2, efi_tcg2_event_log_format format,
                   firmware_log &log) {
  // A truncated log is still copied as the firmware kept it.
  uint8_t truncated;
  log = {format, 0, 0};
  return tcg2->get_event_log(tcg2, format, &log.location, &log.last_entry, &truncated) ==
             efi_success &&
         log.location != 0;
}

// Only a TCG 2 log has a final-events table that belongs to it.
uint32_t final_events_size(const firmware_log &log) {
  if (log.format != efi_tcg2_event_log_format_tcg_2) {
    return 0;
  }
  const void *table = find_config_table(efi_tcg2_final_events_table_guid);
  return table == nullptr ? 0
                          : tpm_final_events_size(reinterpret_cast<uintptr_t>(table),
                                                  static_cast<uint32_t>(log.location),
                                                  address_space_end);
}

}  // namespace

void publish_tpm_event_log() {
  efi_tcg2_protocol *tcg2 = nullptr;
  if (boot_services()->locate_protocol(&efi_tcg2_protocol_guid, nullptr,
                                       reinterpret_cast<void **>(&tcg2)) != efi_success ||
      tcg2 == nullptr) {
    return;
  }
  firmware_log log;
  if (!get_event_log(tcg2, efi_tcg2_event_log_format_tcg_2, log) &&
      !get_event_log(tcg2, efi_tcg2_event_log_format_tcg_1_2, log)) {
    return;
  }
  uint32_t log_size;
  if (!tpm_log_size(log.format, log.location, log.last_entry, address_space_end, &log_size)) {
    log_printf(LOG_LEVEL_ERROR "ERROR: TPM event log has an invalid location or size\n");
    return;
  }
  const uint32_t record_size = sizeof(tpm_log_record) + log_size;
  void *block;
  if (boot_services()->allocate_pool(efi_acpi_reclaim_memory, record_size, &block) !=
      efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }
  auto *record = static_cast<tpm_log_record *>(block);
  memset(record, 0, record_size);
  record->log_size = log_size;
  record->final_events_size = final_events_size(log);
  record->format = static_cast<uint8_t>(log.format);
  memcpy(record->log, reinterpret_cast<const void *>(static_cast<uintptr_t>(log.location)),
         log_size);
  if (publish_kernel_record(tpm_log_table_guid, record, record_size) != efi_success) {
    boot_services()->free_pool(record);
  }
}
