/*
 * Answers event log queries from the logs map and stores the events it is asked to measure. The
 * static members find the object through instance, which the constructor sets and the destructor
 * clears, so the fake must exist for as long as its protocol is called.
 */
#include "tests/unit/fake_firmware/fake_tcg2.h"

#include <cstring>
#include <stdexcept>

namespace fake {

namespace {

tcg2 *instance = nullptr;

tcg2 &current_tcg2(efi_tcg2_protocol *self) {
  if (instance == nullptr || self != &instance->protocol) {
    throw std::logic_error("a TCG2 call on a protocol the fake did not install");
  }
  return *instance;
}

}  // namespace

tcg2::tcg2(firmware &fw) {
  if (instance != nullptr) {
    throw std::logic_error("only one fake TCG2 protocol at a time");
  }
  instance = this;
  protocol.get_event_log = get_event_log;
  protocol.hash_log_extend_event = hash_log_extend_event;
  fw.install_protocol(fw.new_handle(), efi_tcg2_protocol_guid, &protocol);
}

tcg2::~tcg2() {
  instance = nullptr;
}

efi_status tcg2::get_event_log(efi_tcg2_protocol *self, efi_tcg2_event_log_format format,
                               efi_physical_address *location,
                               efi_physical_address *last_entry, uint8_t *truncated) {
  tcg2 &fake = current_tcg2(self);
  // Recorded ahead of the lookup, so formats without an entry in logs show up too.
  fake.asked_formats.push_back(format);
  return firmware::serve("GetEventLog", [&](firmware &) {
    auto it = fake.logs.find(format);
    if (it == fake.logs.end()) {
      return efi_invalid_parameter;
    }
    *location = it->second.location;
    *last_entry = it->second.last_entry;
    *truncated = 0;
    // The outputs are filled whatever the scripted status is, so a failing answer still delivers
    // its addresses.
    return it->second.status;
  });
}

efi_status tcg2::hash_log_extend_event(efi_tcg2_protocol *self, uint64_t flags,
                                       efi_physical_address data, uint64_t length,
                                       efi_tcg2_event *event) {
  tcg2 &fake = current_tcg2(self);
  return firmware::serve("HashLogExtendEvent", [&](firmware &) {
    uint32_t size;
    // Size is the event's first field and counts itself, so the copy below starts at the event's
    // own address. memcpy reads it without asking for alignment.
    std::memcpy(&size, event, sizeof(size));
    const auto *bytes = reinterpret_cast<const uint8_t *>(event);
    fake.measurements.push_back(
        {flags, data, length, event, std::vector<uint8_t>(bytes, bytes + size)});
    return efi_success;
  });
}

}  // namespace fake
