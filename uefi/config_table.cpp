/*
 * Walks the system table's array from the start, reading its pointer and count afresh on each
 * call.
 */
#include "uefi/config_table.h"

#include "boot/string_routines.h"
#include "uefi/firmware.h"

void *find_config_table(efi_guid guid) {
  const efi_configuration_table *tables = system_table->configuration_table;
  for (uint32_t i = 0; i < system_table->number_of_table_entries; ++i) {
    if (memcmp(&tables[i].vendor_guid, &guid, sizeof(guid)) == 0) {
      return tables[i].vendor_table;
    }
  }
  return nullptr;
}
