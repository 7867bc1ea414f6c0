/*
 * Hands out a fixed, repeating byte sequence as random data. get_rng logs the request before
 * firmware::serve runs, then picks bytes by the running counter handed_out, so successive calls
 * continue the sequence.
 */
#include "tests/unit/fake_firmware/fake_rng.h"

#include <cstddef>

#include "tests/unit/fake_firmware/fake_firmware.h"

namespace fake {

// get_rng casts the protocol pointer straight to rng, which needs protocol at offset 0.
static_assert(offsetof(rng, protocol) == 0);

namespace {

// 0x80 to 0xa4 and 0xa6 to 0xff, over and over.
uint8_t sequence_byte(uint32_t i) {
  // The comparison adds 1 to step over 0xa5: i = 0x24 gives 0xa4, 0x25 gives 0xa6, 0x7e gives
  // 0xff, and 0x7f starts again at 0x80.
  return static_cast<uint8_t>(0x80 + i % 0x7f + (i % 0x7f >= 0x25));
}

}  // namespace

rng::rng(firmware &fw) {
  protocol.get_rng = get_rng;
  fw.install_protocol(fw.new_handle(), efi_rng_protocol_guid, &protocol);
}

efi_status rng::get_rng(efi_rng_protocol *self, const efi_guid *algorithm, uint32_t length,
                        uint8_t *value) {
  auto *fake = reinterpret_cast<rng *>(self);
  const bool raw = algorithm != nullptr && same_guid(*algorithm, efi_rng_algorithm_raw);
  fake->calls.push_back({algorithm == nullptr ? "default" : raw ? "RAW" : "other", length});
  return firmware::serve("GetRNG", [&](firmware &) {
    if (algorithm != nullptr && !(raw && fake->raw_supported)) {
      return efi_unsupported;
    }
    for (uint32_t i = 0; i < length; ++i) {
      value[i] = sequence_byte(fake->handed_out++);
    }
    return efi_success;
  });
}

std::vector<uint8_t> rng::sequence(uint32_t count) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < count; ++i) {
    bytes.push_back(sequence_byte(i));
  }
  return bytes;
}

}  // namespace fake
