#include "uefi/initial_ramdisk.h"

#include "uefi/boot_options.h"
#include "uefi/data_cache.h"
#include "uefi/file_loading.h"
#include "uefi/firmware.h"
#include "uefi/kernel_records.h"
#include "uefi/log.h"
#include "uefi/page_allocation.h"
#include "uefi/tpm_event_log.h"

namespace {

// The path on which a firmware serves the disk: one vendor media node,
// then the end of the path.
struct initrd_device_path {
  efi_device_path vendor;
  efi_guid vendor_guid;
  efi_device_path end;
};
static_assert(sizeof(initrd_device_path) == 24);
static_assert(offsetof(initrd_device_path, vendor_guid) == 4);
static_assert(offsetof(initrd_device_path, end) == 20);

constexpr initrd_device_path initrd_media_device_path = {
    {efi_media_device_path, efi_media_vendor_dp, {offsetof(initrd_device_path, end), 0}},
    varko_efi_initrd_media_guid,
    {efi_end_device_path, efi_end_entire_device_path, {sizeof(efi_device_path), 0}}};

constexpr char16 initrd_option[] = u"initrd=";
constexpr int32_t initrd_option_bytes = sizeof(initrd_option) - sizeof(char16);

// A disk from the provider is measured; a failing measurement has had its
// say where there is a TPM, and none is no reason to drop the disk.
void measure_initrd(const initrd_extent &disk) {
  if (disk.size != 0 &&
      tpm_measure_data(disk.base, disk.size, tpm_event_initial_ramdisk) == efi_success) {
    log_printf(LOG_LEVEL_INFO "Measured initrd data into PCR 9\n");
  }
}

// EFI_NOT_FOUND, and only that, when the firmware serves no disk or has
// no pages for it.
efi_status load_from_provider(uint32_t hard_limit, initrd_extent *disk) {
  efi_load_file2_protocol *provider;
  efi_device_path *remaining_path;
  efi_status status = locate_initrd_provider(&provider, &remaining_path);
  if (status == efi_success) {
    status = load_initrd_from_provider(provider, remaining_path, hard_limit, disk);
  }
  if (status == efi_success) {
    log_printf(LOG_LEVEL_INFO "Loaded initrd from VARKO_EFI_INITRD_MEDIA_GUID device path\n");
    measure_initrd(*disk);
  }
  return status;
}

// The files that "initrd=" names, joined; EFI_NOT_READY or EFI_UNSUPPORTED
// when there are none to load.
efi_status load_from_option(efi_loaded_image_protocol *image, uint32_t soft_limit,
                            uint32_t hard_limit, initrd_extent *disk) {
  efi_status status = load_files_from_command_line(image, initrd_option, initrd_option_bytes,
                                                   soft_limit, hard_limit, &disk->base,
                                                   &disk->size);
  if (status == efi_success) {
    disk->allocated = disk->size;
    log_printf(LOG_LEVEL_INFO "Loaded initrd from command line option\n");
  }
  return status;
}

efi_status publish_initrd(const initrd_extent &disk, initrd_record **record_out) {
  void *pool;
  efi_status status =
      boot_services()->allocate_pool(efi_loader_data, sizeof(initrd_record), &pool);
  if (status != efi_success) {
    return status;
  }
  auto *record = static_cast<initrd_record *>(pool);
  *record = initrd_record{disk.base, disk.size};
  status = publish_kernel_record(varko_efi_initrd_media_guid, record, sizeof(initrd_record));
  if (status != efi_success) {
    boot_services()->free_pool(record);
    return status;
  }
  if (record_out != nullptr) {
    *record_out = record;
  }
  return efi_success;
}

}  // namespace

efi_status locate_initrd_provider(efi_load_file2_protocol **provider,
                                  efi_device_path **remaining_path) {
  // The firmware only reads the path; it moves the pointer past the part
  // that the provider's own path matched.
  auto *path = const_cast<efi_device_path *>(&initrd_media_device_path.vendor);
  efi_handle handle;
  efi_status status =
      boot_services()->locate_device_path(&efi_load_file2_protocol_guid, &path, &handle);
  if (status != efi_success) {
    return status;
  }
  void *interface;
  status = boot_services()->handle_protocol(handle, &efi_load_file2_protocol_guid, &interface);
  if (status != efi_success) {
    return status;
  }
  *provider = static_cast<efi_load_file2_protocol *>(interface);
  *remaining_path = path;
  return efi_success;
}

efi_status load_initrd_from_provider(efi_load_file2_protocol *provider,
                                     efi_device_path *remaining_path, uint32_t hard_limit,
                                     initrd_extent *disk) {
  constexpr uint8_t not_a_boot_selection = 0;
  uint32_t size = 0;
  if (provider->load_file(provider, remaining_path, not_a_boot_selection, &size, nullptr) !=
      efi_buffer_too_small) {
    return efi_load_error;
  }
  uint32_t base;
  efi_status status = allocate_pages_below(size, &base, hard_limit);
  if (status != efi_success) {
    return status;
  }
  uint32_t loaded = size;
  status = provider->load_file(provider, remaining_path, not_a_boot_selection, &loaded,
                               reinterpret_cast<void *>(static_cast<uintptr_t>(base)));
  // More than the pages hold would have the record claim memory that is
  // not the disk's.
  if (status != efi_success || loaded > size) {
    free_pages_for_size(size, base);
    return efi_load_error;
  }
  *disk = initrd_extent{base, loaded, size};
  return efi_success;
}

efi_status load_initial_ramdisk(efi_loaded_image_protocol *image, uint32_t soft_limit,
                                uint32_t hard_limit, initrd_record **record_out) {
  if (option_noinitrd) {
    return efi_success;
  }
  initrd_extent disk{};
  efi_status status = load_from_provider(hard_limit, &disk);
  if (status == efi_not_found) {
    if (image == nullptr) {
      return efi_success;
    }
    status = load_from_option(image, soft_limit, hard_limit, &disk);
    if (status == efi_not_ready || status == efi_unsupported) {
      return efi_success;
    }
  }
  if (status == efi_success) {
    // The kernel may read the disk before its data cache is on.
    clean_data_cache_range(reinterpret_cast<const void *>(static_cast<uintptr_t>(disk.base)),
                           disk.size);
    status = publish_initrd(disk, record_out);
    if (status != efi_success) {
      free_pages_for_size(disk.allocated, disk.base);
    }
  }
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Failed to load initrd: 0x%lx\n", status);
  }
  return status;
}
