// A fake of the firmware's random-number-generator protocol. Its GetRNG
// fills the buffer, when the call succeeds, with the next bytes of the
// sequence 0x80, 0x81, ... 0xff (never zero, nor the pool's poison 0xa5),
// and notes each call in the fake firmware's log as "GetRNG RAW", "GetRNG
// default" or "GetRNG other", so that one log shows the order.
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
  // What GetRNG answers for the RAW algorithm and for the default one; an
  // unsupported algorithm (one the fake does not know) always gets
  // EFI_UNSUPPORTED.
  efi_status raw_status = efi_success;
  efi_status default_status = efi_success;
  std::vector<rng_call> calls;
  uint32_t handed_out = 0;  // bytes, over all calls

  // The first count bytes of the sequence.
  static std::vector<uint8_t> sequence(uint32_t count);
  static efi_status get_rng(efi_rng_protocol *self, const efi_guid *algorithm, uint32_t length,
                            uint8_t *value);
};

}  // namespace fake

#endif
