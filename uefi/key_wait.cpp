#include "uefi/key_wait.h"

#include "uefi/firmware.h"

namespace {

constexpr uint64_t timer_units_per_microsecond = 10;  // the timer counts 100 ns

}  // namespace

efi_status await_key_or_timeout(uint32_t timeout_us, efi_input_key *key_out) {
  efi_simple_text_input_protocol *con_in = system_table->con_in;
  if (con_in == nullptr) {
    return efi_unsupported;
  }
  efi_boot_services *services = boot_services();
  efi_event timer;
  efi_status status = services->create_event(efi_evt_timer, 0, nullptr, nullptr, &timer);
  if (status != efi_success) {
    return status;
  }
  status = services->set_timer(timer, efi_timer_relative,
                               timeout_us * timer_units_per_microsecond);
  if (status == efi_success) {
    efi_event events[] = {con_in->wait_for_key, timer};
    uint32_t index;
    status = services->wait_for_event(2, events, &index);
    if (status == efi_success) {
      status = index != 0 ? efi_timeout : con_in->read_key_stroke(con_in, key_out);
    }
  }
  services->close_event(timer);
  return status;
}
