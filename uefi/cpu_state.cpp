#include "uefi/cpu_state.h"

#include "arch/processor_registers.h"
#include "uefi/firmware.h"
#include "uefi/kernel_records.h"
#include "uefi/log.h"
#include "uefi/processor_registers.h"

namespace {

// Between the entry check and the exit record.
cpu_state_record *cpu_state_record_ptr = nullptr;

uint32_t read_control_register(uint32_t cpsr) {
  return arch::in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

// HSCTLR and SCTLR keep the MMU's enable in the same place, but each has
// its own name for it.
bool mmu_enabled(uint32_t cpsr, uint32_t control) {
  return (control & (arch::in_hyp_mode(cpsr) ? HSCTLR_M : SCTLR_M)) != 0;
}

// The VMSA field is a signed 4-bit number: 8 to 15 count as negative.
bool has_lpae(uint32_t id_mmfr0) {
  int32_t vmsa = static_cast<int32_t>(arch::id_mmfr0_vmsa.of(id_mmfr0) << 28) >> 28;
  return vmsa >= ID_MMFR0_VMSA_LPAE;
}

}  // namespace

efi_status check_cpu_and_record_entry_state() {
  uint32_t cpsr = read_cpsr();
  uint32_t control = read_control_register(cpsr);
  log_printf(LOG_LEVEL_INFO "Entering in %s mode with MMU %sabled\n",
             arch::in_hyp_mode(cpsr) ? "HYP" : "SVC", mmu_enabled(cpsr, control) ? "en" : "dis");

  void *block;
  efi_status status =
      boot_services()->allocate_pool(efi_loader_data, sizeof(cpu_state_record), &block);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  auto *record = static_cast<cpu_state_record *>(block);
  record->entry_cpsr = cpsr;
  record->entry_control = control;
  status = publish_kernel_record(cpu_state_table_guid, record, sizeof(*record));
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: install_configuration_table() failed\n");
    boot_services()->free_pool(record);
    return status;
  }

  if (!has_lpae(read_id_mmfr0())) {
    log_printf(LOG_LEVEL_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    withdraw_kernel_record(cpu_state_table_guid);
    boot_services()->free_pool(record);
    return efi_unsupported;
  }
  cpu_state_record_ptr = record;
  return efi_success;
}

void record_exit_cpu_state() {
  uint32_t cpsr = read_cpsr();
  cpu_state_record_ptr->exit_cpsr = cpsr;
  cpu_state_record_ptr->exit_control = read_control_register(cpsr);
}
