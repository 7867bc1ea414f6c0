// A console with input for the fake firmware: while it exists it is the
// system table's ConIn. Its WaitForKey is an event of the firmware's own,
// signalled when a key has arrived; a key can arrive at once or after a
// delay on the firmware's clock.
#ifndef VARKO_TESTS_FAKE_CONSOLE_INPUT_H
#define VARKO_TESTS_FAKE_CONSOLE_INPUT_H

#include <cstdint>
#include <deque>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/efi/simple_text.h"

namespace fake {

class console_input {
public:
  explicit console_input(firmware &fw);
  ~console_input();
  console_input(const console_input &) = delete;
  console_input &operator=(const console_input &) = delete;

  // The key arrives once the firmware's clock has moved on by delay
  // (100 ns units); keys are read in the order they arrive.
  void press(efi_input_key key, uint64_t delay = 0);
  // Keys that ReadKeyStroke handed out.
  uint32_t keys_read() const { return keys_read_; }

  efi_simple_text_input_protocol protocol{};

private:
  struct pending_key {
    efi_input_key key;
    uint64_t arrival;
  };

  static efi_status read_key_stroke(efi_simple_text_input_protocol *self, efi_input_key *key);
  // Signals WaitForKey for the next key, now or at its arrival.
  void announce_next_key();

  firmware &fw_;
  std::deque<pending_key> keys_;
  uint32_t keys_read_ = 0;
};

}  // namespace fake

#endif
