// The firmware's TPM event log and its final-events table, walked over any
// bytes: how much of the log is copied, and how many final events count.
//
// Input: one byte of format (bit 0: TCG 2, else TCG 1.2), two bytes of the
// log's length (the rest is the final-events table), four bytes of where
// GetEventLog says the last entry lies (from the log's start), then the
// log and the table, one after the other, with nothing readable after.
#include "tests/fuzz/fuzz_input.h"
#include "uefi/tpm_log_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  const uint32_t format = input.byte() & 1 ? 2 : 1;
  const uint32_t log_length = (input.byte() | uint32_t(input.byte()) << 8) % (input.size + 1);
  const uint32_t last_offset = input.word();
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[input.size == 0 ? 1 : input.size]);
  if (input.size != 0) {
    std::memcpy(bytes.get(), input.data, input.size);
  }
  const uint32_t log = uint32_t(reinterpret_cast<uintptr_t>(bytes.get()));
  const uint32_t end = log + uint32_t(input.size);
  const uint32_t table = log + log_length;

  uint32_t log_size = 0xdeadbeef;
  const uint64_t last_entry = uint64_t(log) + last_offset;
  if (tpm_log_size(format, log, last_entry, end, &log_size) && last_entry <= end) {
    fuzz_expect(log_size <= end - log, "the log to copy runs past the last entry's end");
  }
  if (format == 2) {
    fuzz_expect(tpm_final_events_size(table, log, end) <= end - table,
                "the final events counted run past the table");
    if (log_length != 0) {
      fuzz_expect(tcg2_event_size(log, log, end) <= end - log, "an entry runs past the log");
    }
  }
  return 0;
}
