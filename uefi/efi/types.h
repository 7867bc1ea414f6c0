// Basic UEFI types for 32-bit ARM, written from the UEFI specification:
// UINTN is 32 bits, 64-bit fields align to 8, and 64-bit arguments take
// even register pairs (so they are uint64_t in every function-pointer type).
#ifndef VARKO_UEFI_EFI_TYPES_H
#define VARKO_UEFI_EFI_TYPES_H

#include <stddef.h>
#include <stdint.h>

using efi_status = uint32_t;
using efi_handle = void *;
using efi_event = void *;
using efi_physical_address = uint64_t;
using efi_tpl = uint32_t;
using char16 = char16_t;

// The first three fields are little-endian integers, while data4 is plain bytes in written order.
// A data1 of 0x11223344 lies in memory as 44 33 22 11.
struct efi_guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
// With an alignment of 8, efi_configuration_table would grow from 20 to 24 bytes, and a walk over
// the firmware's array would go astray. There is no padding, so GUIDs can be compared byte by
// byte.
static_assert(sizeof(efi_guid) == 16 && alignof(efi_guid) == 4);

// The high bit marks an error; warnings (not used here) leave it clear.
inline constexpr efi_status efi_error_bit = 0x80000000;
// Warnings are nonzero too, so a test for != efi_success treats them as failures.
inline constexpr efi_status efi_success = 0;
// With the 32-bit error bit this is 0x80000001. 64-bit firmware has the error bit at bit 63, so
// these values hold for 32-bit firmware.
inline constexpr efi_status efi_load_error = efi_error_bit | 1;
inline constexpr efi_status efi_invalid_parameter = efi_error_bit | 2;
inline constexpr efi_status efi_unsupported = efi_error_bit | 3;
inline constexpr efi_status efi_bad_buffer_size = efi_error_bit | 4;
// Often an expected answer: a call made to learn a size returns it along with the size needed.
inline constexpr efi_status efi_buffer_too_small = efi_error_bit | 5;
inline constexpr efi_status efi_not_ready = efi_error_bit | 6;
inline constexpr efi_status efi_device_error = efi_error_bit | 7;
inline constexpr efi_status efi_write_protected = efi_error_bit | 8;
inline constexpr efi_status efi_out_of_resources = efi_error_bit | 9;
inline constexpr efi_status efi_volume_corrupted = efi_error_bit | 10;
inline constexpr efi_status efi_volume_full = efi_error_bit | 11;
inline constexpr efi_status efi_no_media = efi_error_bit | 12;
inline constexpr efi_status efi_media_changed = efi_error_bit | 13;
inline constexpr efi_status efi_not_found = efi_error_bit | 14;
inline constexpr efi_status efi_access_denied = efi_error_bit | 15;
inline constexpr efi_status efi_no_response = efi_error_bit | 16;
inline constexpr efi_status efi_no_mapping = efi_error_bit | 17;
inline constexpr efi_status efi_timeout = efi_error_bit | 18;
inline constexpr efi_status efi_not_started = efi_error_bit | 19;
inline constexpr efi_status efi_already_started = efi_error_bit | 20;
inline constexpr efi_status efi_aborted = efi_error_bit | 21;
// The numbers are fixed by the firmware interface, so the gap after 21 has to stay.
inline constexpr efi_status efi_security_violation = efi_error_bit | 26;
inline constexpr efi_status efi_crc_error = efi_error_bit | 27;
inline constexpr efi_status efi_end_of_media = efi_error_bit | 28;
inline constexpr efi_status efi_end_of_file = efi_error_bit | 31;

// Common header of the system table and the service tables.
struct efi_table_header {
  uint64_t signature;
  uint32_t revision;
  uint32_t header_size;
  // Computed over header_size bytes, with this field taken as zero.
  uint32_t crc32;
  uint32_t reserved;
};
static_assert(sizeof(efi_table_header) == 24);

// After the exit, the boot services types become free memory like conventional memory, while the
// runtime services types must stay intact for as long as runtime calls are made.
enum efi_memory_type : uint32_t {
  efi_reserved_memory_type = 0,
  efi_loader_code = 1,
  efi_loader_data = 2,
  efi_boot_services_code = 3,
  efi_boot_services_data = 4,
  efi_runtime_services_code = 5,
  efi_runtime_services_data = 6,
  efi_conventional_memory = 7,
  efi_unusable_memory = 8,
  efi_acpi_reclaim_memory = 9,
  efi_acpi_memory_nvs = 10,
  efi_memory_mapped_io = 11,
  efi_memory_mapped_io_port_space = 12,
  efi_pal_code = 13,
  efi_persistent_memory = 14,
};

// Decides how the address passed to allocate_pages is read: ignored, as an upper limit, or as the
// exact place wanted.
enum efi_allocate_type : uint32_t {
  efi_allocate_any_pages = 0,
  efi_allocate_max_address = 1,
  efi_allocate_address = 2,
};

// The unit of firmware page counts, whatever page size the kernel uses.
inline constexpr uint32_t efi_page_size = 4096;

// Four bytes of padding follow type. The firmware may use larger descriptors, so a walk has to
// step by the reported size: with 48, the second entry is at 48, not at 40.
struct efi_memory_descriptor {
  uint32_t type;
  efi_physical_address physical_start;
  uint64_t virtual_start;
  // Multiply in 64 bits: 0x100000 pages are 0x100000000 bytes, which would wrap to 0 in 32.
  uint64_t number_of_pages;
  uint64_t attribute;
};
static_assert(sizeof(efi_memory_descriptor) == 40);
static_assert(offsetof(efi_memory_descriptor, physical_start) == 8);
static_assert(offsetof(efi_memory_descriptor, number_of_pages) == 24);
static_assert(offsetof(efi_memory_descriptor, attribute) == 32);

inline constexpr uint64_t efi_memory_hot_pluggable = 0x100000;
// The region is used by runtime services and needs a virtual address.
inline constexpr uint64_t efi_memory_runtime = 0x8000000000000000;

#endif
