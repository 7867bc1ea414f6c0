// The records that the loader publishes for the kernel as configuration
// tables. They are written with the firmware's data cache on, and the
// kernel reads them with it off, so the loader keeps a list of them to
// clean to memory just before the hand-over.
#ifndef VARKO_UEFI_KERNEL_RECORDS_H
#define VARKO_UEFI_KERNEL_RECORDS_H

#include "uefi/efi/types.h"

struct kernel_record {
  efi_guid guid;
  const void *address;
  uint32_t size;
};

// One for each kind of record the loader can publish.
inline constexpr uint32_t kernel_record_capacity = 8;

struct kernel_record_list {
  kernel_record records[kernel_record_capacity];
  uint32_t count;
};

// Empty when the firmware starts the image.
extern kernel_record_list published_kernel_records;

// Installs record (size bytes) under guid, in place of an earlier record
// under the same guid, and lists it; returns the firmware's status, or
// EFI_OUT_OF_RESOURCES with nothing installed when the list is full.
efi_status publish_kernel_record(const efi_guid &guid, void *record, uint32_t size);

// Removes the table under guid and drops its record from the list.
void withdraw_kernel_record(const efi_guid &guid);

// Cleans every listed record to memory; after the last write to any of
// them and before the hand-over. Makes no firmware call.
void clean_kernel_records();

#endif
