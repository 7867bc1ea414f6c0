/*
 * Queues key presses with their arrival times and hands them out through ConIn. Both press and
 * read_key_stroke end in announce_next_key, so WaitForKey is armed for one key at a time, the one
 * at the front. The static service finds its object through instance.
 */
#include "tests/unit/fake_firmware/fake_console_input.h"

#include <stdexcept>

namespace fake {

namespace {

console_input *instance = nullptr;

}  // namespace

console_input::console_input(firmware &fw) : fw_(fw) {
  if (instance != nullptr) {
    throw std::logic_error("only one fake console input at a time");
  }
  instance = this;
  protocol.read_key_stroke = read_key_stroke;
  protocol.wait_for_key = fw.new_event();
  fw.table.console_in_handle = fw.new_handle();
  fw.install_protocol(fw.table.console_in_handle, efi_simple_text_input_protocol_guid, &protocol);
  fw.table.con_in = &protocol;
}

console_input::~console_input() {
  fw_.table.con_in = nullptr;
  instance = nullptr;
}

void console_input::press(efi_input_key key, uint64_t delay) {
  keys_.push_back({key, fw_.clock() + delay});
  // A key behind others is announced later, when the read before it pops the queue.
  if (keys_.size() == 1) {
    announce_next_key();
  }
}

void console_input::announce_next_key() {
  if (!keys_.empty()) {
    uint64_t now = fw_.clock(), arrival = keys_.front().arrival;
    // A key due at 500 with the clock at 200 signals after 300; one already due signals at once.
    fw_.signal(protocol.wait_for_key, arrival > now ? arrival - now : 0);
  }
}

efi_status console_input::read_key_stroke(efi_simple_text_input_protocol *self,
                                          efi_input_key *key) {
  return firmware::serve("ReadKeyStroke", [&](firmware &fw) {
    console_input &input = *instance;
    if (self != &input.protocol || key == nullptr) {
      return efi_invalid_parameter;
    }
    if (input.keys_.empty() || input.keys_.front().arrival > fw.clock()) {
      return efi_not_ready;
    }
    *key = input.keys_.front().key;
    input.keys_.pop_front();
    ++input.keys_read_;
    input.announce_next_key();
    return efi_success;
  });
}

}  // namespace fake
