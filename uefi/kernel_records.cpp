/*
 * Keeps the firmware's configuration tables and a local list of records in step. Publishing
 * installs the table first and lists it once the firmware has accepted it; withdrawing removes the
 * table and then the entry. The final cache clean walks the list alone.
 */
#include "uefi/kernel_records.h"

#include "boot/string_routines.h"
#include "uefi/data_cache.h"
#include "uefi/firmware.h"

kernel_record_list published_kernel_records;

namespace {

kernel_record *listed_record(const efi_guid &guid) {
  for (uint32_t i = 0; i < published_kernel_records.count; ++i) {
    kernel_record &record = published_kernel_records.records[i];
    if (memcmp(&record.guid, &guid, sizeof(guid)) == 0) {
      return &record;
    }
  }
  return nullptr;
}

// Moves the last entry into the gap, so the list stays dense but its order changes. Pointers into
// the list may then name another record.
void drop_listed_record(kernel_record *record) {
  *record = published_kernel_records.records[--published_kernel_records.count];
}

}  // namespace

efi_status publish_kernel_record(const efi_guid &guid, void *record, uint32_t size) {
  kernel_record *listed = listed_record(guid);
  // Checked before the firmware call, so no table is installed that the list cannot hold.
  // Replacing a listed guid needs no new slot and works on a full list.
  if (listed == nullptr && published_kernel_records.count == kernel_record_capacity) {
    return efi_out_of_resources;
  }
  efi_status status = boot_services()->install_configuration_table(&guid, record);
  if (status != efi_success) {
    return status;
  }
  if (listed == nullptr) {
    listed = &published_kernel_records.records[published_kernel_records.count++];
  }
  *listed = kernel_record{guid, record, size};
  return efi_success;
}

void withdraw_kernel_record(const efi_guid &guid) {
  boot_services()->install_configuration_table(&guid, nullptr);
  if (kernel_record *listed = listed_record(guid)) {
    drop_listed_record(listed);
  }
}

void clean_kernel_records() {
  for (uint32_t i = 0; i < published_kernel_records.count; ++i) {
    const kernel_record &record = published_kernel_records.records[i];
    clean_data_cache_range(record.address, record.size);
  }
}
