// Measurements into the TPM: the tagged events the firmware is handed,
// byte for byte, and what each failure shows and returns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_tcg2.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/tpm_event_log.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes tagged_event(std::initializer_list<uint8_t> head, const std::string &description) {
  bytes event(head);
  event.insert(event.end(), description.begin(), description.end());
  event.push_back(0);
  return event;
}

// Size, HeaderSize 14, HeaderVersion 1, PCR 9, EV_EVENT_TAG, then the
// tagged event: its ID, its data size and the description with its NUL.
const bytes initrd_event = tagged_event({39, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0,
                                         0xec, 0x22, 0x3b, 0x8f, 13, 0, 0, 0},
                                        "Varko initrd");
const bytes load_options_event = tagged_event({52, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0,
                                               0, 0, 0xed, 0x22, 0x3b, 0x8f, 26, 0, 0, 0},
                                              "LOADED_IMAGE::LoadOptions");

TEST(TpmMeasurement, TaggedEventsIntoPcr9) {
  struct event_case {
    tpm_event_index event;
    uint32_t address, length;
    const bytes &logged;
  };
  const event_case cases[] = {
      {tpm_event_initial_ramdisk, 0x48000000, 0x00a00001, initrd_event},
      {tpm_event_load_options, 0xfffff000, 0x1000, load_options_event},
  };
  for (const event_case &c : cases) {
    SCOPED_TRACE(c.event);
    reset_loader_globals();
    fake::firmware fw;
    fake::tcg2 tcg2(fw);
    // The event block's pool type, seen while the firmware has it.
    efi_memory_type event_type = efi_reserved_memory_type;
    fw.on_call("HashLogExtendEvent", 1, [&] {
      event_type = fw.pool_blocks().begin()->second.type;
    });

    EXPECT_EQ(tpm_measure_data(c.address, c.length, c.event), efi_success);

    ASSERT_EQ(tcg2.measurements.size(), 1u);
    const fake::measurement_call &call = tcg2.measurements[0];
    EXPECT_EQ(call.flags, 0u);
    EXPECT_EQ(call.data, c.address) << "the high half zero";
    EXPECT_EQ(call.length, c.length);
    EXPECT_EQ(call.event, c.logged);
    EXPECT_EQ(event_type, efi_loader_data);
    EXPECT_TRUE(fw.pool_blocks().empty()) << "the event is freed";
    EXPECT_EQ(fw.console_text(), "");
  }
}

TEST(TpmMeasurement, NoTpmIsASilentUnsupported) {
  reset_loader_globals();
  fake::firmware fw;
  EXPECT_EQ(tpm_measure_data(0x1000, 16, tpm_event_initial_ramdisk), efi_unsupported);
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_EQ(fw.call_count("AllocatePool"), 0u);
}

TEST(TpmMeasurement, FailuresWarnAndReturnTheStatus) {
  struct failure_case {
    const char *what;
    const char *failing;  // the firmware service that fails, or null
    efi_status status;
    uint32_t event;
    const char *warning;
  };
  const failure_case cases[] = {
      {"event allocation", "AllocatePool", efi_out_of_resources, tpm_event_load_options,
       "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\r\n"},
      {"HashLogExtendEvent", "HashLogExtendEvent", efi_device_error, tpm_event_initial_ramdisk,
       "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n"},
      {"a volume full log", "HashLogExtendEvent", efi_volume_full, tpm_event_load_options,
       "EFI stub: WARNING: Failed to measure data for event 1: 0x8000000b\r\n"},
      {"an event the table lacks", nullptr, efi_invalid_parameter, 2,
       "EFI stub: WARNING: Failed to measure data for event 2: 0x80000002\r\n"},
      {"the largest event index", nullptr, efi_invalid_parameter, 0x7fffffff,
       "EFI stub: WARNING: Failed to measure data for event 2147483647: 0x80000002\r\n"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    reset_loader_globals();
    fake::firmware fw;
    fake::tcg2 tcg2(fw);
    if (c.failing != nullptr) {
      fw.fail_call(c.failing, 1, c.status);
    }
    EXPECT_EQ(tpm_measure_data(0x1000, 16, static_cast<tpm_event_index>(c.event)), c.status);
    EXPECT_EQ(fw.console_text(), c.warning);
    EXPECT_TRUE(fw.pool_blocks().empty()) << "the event is freed";
    if (c.failing == nullptr) {
      EXPECT_EQ(fw.call_count("AllocatePool"), 0u) << "no row is read past the table";
      EXPECT_EQ(fw.call_count("HashLogExtendEvent"), 0u);
    }
  }
}

}  // namespace
