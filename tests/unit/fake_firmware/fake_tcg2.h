// A fake TCG2 protocol (a TPM 2.0 behind the firmware) for the fake
// firmware: GetEventLog answers what the test scripted for each log
// format, and HashLogExtendEvent keeps a copy of every event it is handed.
// Its calls go through the firmware's call log, so fail_call and on_call
// work on "GetEventLog" and "HashLogExtendEvent".
//
// One instance at a time; creating it installs the protocol on a new
// handle of the current fake firmware.
#ifndef VARKO_TESTS_FAKE_TCG2_H
#define VARKO_TESTS_FAKE_TCG2_H

#include <cstdint>
#include <map>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/efi/tcg2.h"

namespace fake {

// What GetEventLog answers for one format.
struct event_log_answer {
  efi_status status = efi_success;
  efi_physical_address location = 0;
  efi_physical_address last_entry = 0;
};

// One HashLogExtendEvent call as the loader made it.
struct measurement_call {
  uint64_t flags;
  efi_physical_address data;
  uint64_t length;
  const void *event_address;
  std::vector<uint8_t> event;  // the Size bytes the event says it has
};

class tcg2 {
public:
  explicit tcg2(firmware &fw);
  ~tcg2();
  tcg2(const tcg2 &) = delete;
  tcg2 &operator=(const tcg2 &) = delete;

  efi_tcg2_protocol protocol{};
  // By format; a format not listed is EFI_INVALID_PARAMETER, as for a
  // firmware that does not keep that log.
  std::map<efi_tcg2_event_log_format, event_log_answer> logs;
  // The formats GetEventLog was asked for, in order.
  std::vector<efi_tcg2_event_log_format> asked_formats;
  std::vector<measurement_call> measurements;

private:
  static efi_status get_event_log(efi_tcg2_protocol *, efi_tcg2_event_log_format,
                                  efi_physical_address *, efi_physical_address *, uint8_t *);
  static efi_status hash_log_extend_event(efi_tcg2_protocol *, uint64_t, efi_physical_address,
                                          uint64_t, efi_tcg2_event *);
};

}  // namespace fake

#endif
