// Steps of the boot that this build does not have yet. Each says so on
// the console and fails with EFI_UNSUPPORTED, so that a UEFI start ends
// with a clear message and a status instead of pretending to boot. Each
// goes away when its own implementation arrives.
#include "uefi/cpu_state.h"
#include "uefi/display_info.h"
#include "uefi/firmware.h"
#include "uefi/hand_over.h"
#include "uefi/initial_ramdisk.h"
#include "uefi/kernel_placement.h"
#include "uefi/log.h"
#include "uefi/random_seed.h"
#include "uefi/tpm_event_log.h"

namespace {

efi_status report_missing(const char *step) {
  log_printf(LOG_LEVEL_ERROR "ERROR: Not supported by this build: %s\n", step);
  return efi_unsupported;
}

}  // namespace

efi_status place_kernel_image(uint32_t *, uint32_t *, uint32_t *, uint32_t *,
                              efi_loaded_image_protocol *, efi_handle) {
  return report_missing("kernel placement");
}

efi_status check_cpu_and_record_entry_state() {
  return report_missing("processor check");
}

display_info *alloc_display_info_table() {
  report_missing("display information");
  return nullptr;
}

efi_status select_display_mode(display_info *, const efi_guid *, uint32_t) {
  return report_missing("graphics mode");
}

// No record can exist without alloc_display_info_table.
void remove_display_info_table(display_info *) {}

void publish_tpm_event_log() {
  report_missing("TPM event log");
}

efi_status load_initial_ramdisk(efi_loaded_image_protocol *, uint32_t, uint32_t,
                                initrd_record **) {
  return report_missing("initial RAM disk");
}

efi_status gather_random_seed() {
  return report_missing("random seed");
}

efi_status build_tree_and_hand_over(efi_handle, efi_loaded_image_protocol *, uint32_t, char *) {
  return report_missing("device tree and hand-over");
}
