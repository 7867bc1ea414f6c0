#include "boot/string_routines.h"
#include "uefi/efi/tcg2.h"
#include "uefi/firmware.h"
#include "uefi/log.h"
#include "uefi/tpm_event_log.h"

namespace {

// How each kind of measurement is logged: a tagged event whose data is
// the description and its NUL.
struct tpm_event_description {
  uint32_t pcr_index;
  uint32_t tagged_event_id;
  uint32_t event_data_size;
  char description[52];
};
static_assert(sizeof(tpm_event_description) == 64);

// Indexed by tpm_event_index.
constexpr tpm_event_description tpm_event_descriptions[] = {
    {9, 0x8f3b22ec, sizeof("Varko initrd"), "Varko initrd"},
    {9, 0x8f3b22ed, sizeof("LOADED_IMAGE::LoadOptions"), "LOADED_IMAGE::LoadOptions"},
};
constexpr uint32_t tpm_event_count = sizeof(tpm_event_descriptions) / sizeof(tpm_event_descriptions[0]);
static_assert(tpm_event_descriptions[tpm_event_initial_ramdisk].event_data_size == 13);
static_assert(tpm_event_descriptions[tpm_event_load_options].event_data_size == 26);

constexpr uint32_t tagged_event_offset = sizeof(efi_tcg2_event);

efi_status measure(efi_tcg2_protocol *tcg2, uint32_t address, uint32_t length,
                   const tpm_event_description &row) {
  const uint32_t event_size =
      tagged_event_offset + sizeof(tcg_pc_client_tagged_event) + row.event_data_size;
  void *block;
  efi_status status = boot_services()->allocate_pool(efi_loader_data, event_size, &block);
  if (status != efi_success) {
    return status;
  }
  auto *event = static_cast<efi_tcg2_event *>(block);
  event->size = event_size;
  event->header.header_size = sizeof(efi_tcg2_event_header);
  event->header.header_version = efi_tcg2_event_header_version;
  event->header.pcr_index = row.pcr_index;
  event->header.event_type = ev_event_tag;
  auto *tagged = reinterpret_cast<tcg_pc_client_tagged_event *>(event->event);
  tagged->tagged_event_id = row.tagged_event_id;
  tagged->tagged_event_data_size = row.event_data_size;
  memcpy(tagged->tagged_event_data, row.description, row.event_data_size);
  status = tcg2->hash_log_extend_event(tcg2, 0, address, length, event);
  boot_services()->free_pool(event);
  return status;
}

}  // namespace

efi_status tpm_measure_data(uint32_t address, uint32_t length, tpm_event_index event) {
  efi_tcg2_protocol *tcg2 = nullptr;
  boot_services()->locate_protocol(&efi_tcg2_protocol_guid, nullptr,
                                   reinterpret_cast<void **>(&tcg2));
  if (tcg2 == nullptr) {
    return efi_unsupported;
  }
  efi_status status = event < tpm_event_count
                          ? measure(tcg2, address, length, tpm_event_descriptions[event])
                          : efi_invalid_parameter;
  if (status != efi_success) {
    log_printf(LOG_LEVEL_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n",
               static_cast<int32_t>(event), status);
  }
  return status;
}
