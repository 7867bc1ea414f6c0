// A fake of the firmware's random-number-generator protocol. GetRNG is
// served as a firmware call "GetRNG" (fail_call and on_call reach it) and
// fills the buffer with the next bytes of the sequence 0x80, 0x81, ... 0xff
// (never zero, nor the pool's poison 0xa5).
#ifndef VARKO_TESTS_FAKE_RNG_H
#define VARKO_TESTS_FAKE_RNG_H

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/efi/rng.h"

namespace fake {

class firmware;

struct rng_call {
  std::string algorithm;  // "RAW", "default" or "other"
  uint32_t length;
};

struct rng {
  // Installs the protocol on a handle of its own.
  explicit rng(firmware &fw);

  efi_rng_protocol protocol{};  // first, so that the protocol pointer is the fake's
  // Without it, the RAW algorithm gets EFI_UNSUPPORTED, as any other one
  // but the default always does.
  bool raw_supported = true;
  std::vector<rng_call> calls;  // failed or not
  uint32_t handed_out = 0;      // bytes, over all calls

  // The first count bytes of the sequence.
  static std::vector<uint8_t> sequence(uint32_t count);
  static efi_status get_rng(efi_rng_protocol *self, const efi_guid *algorithm, uint32_t length,
                            uint8_t *value);
};

}  // namespace fake

#endif
