// The random seed from what the firmware and an earlier boot stage hand
// over: a "RandomSeed" variable whose size the probe and the read report
// as they like, an RNG that may fail, and an earlier stage's record of any
// size.
//
// Input: a byte of setup (bit 0: an RNG; bit 1: it fails; bit 2: an
// earlier record), two bytes of the size the probe reports, two of the
// size the read reports (a read reporting more than its buffer fails as
// too small unless bit 3 is set), four of the earlier record's size field;
// the rest is the variable's and the record's bytes.
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_rng.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/random_seed.h"

namespace {

constexpr uint32_t arena_size = 1u << 20;
constexpr uint32_t largest_previous_seed = 512;

struct variable_script {
  uint32_t probed_size;
  uint32_t read_size;
  bool success_without_room;
  std::vector<uint8_t> bytes;
  bool probed;
} variable;

efi_status scripted_get_variable(const char16 *, const efi_guid *, uint32_t *, uint32_t *size,
                                 void *data) {
  fake::firmware::current().note("GetVariable");
  if (!variable.probed) {
    variable.probed = true;
    *size = variable.probed_size;
    return variable.probed_size == 0 ? efi_not_found : efi_buffer_too_small;
  }
  const uint32_t room = *size;
  *size = variable.read_size;
  if (variable.read_size > room && !variable.success_without_room) {
    return efi_buffer_too_small;
  }
  // A firmware writes no more than the buffer holds, whatever it reports.
  const uint32_t written = variable.read_size < room ? variable.read_size : room;
  for (uint32_t i = 0; i < written; ++i) {
    static_cast<uint8_t *>(data)[i] = i < variable.bytes.size() ? variable.bytes[i] : 0x5e;
  }
  return efi_success;
}

efi_status delete_variable(const char16 *, const efi_guid *, uint32_t, uint32_t, const void *) {
  return efi_success;
}

bool all_zero(const std::vector<uint8_t> &bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  const uint8_t setup = input.byte();
  variable = {};
  variable.probed_size = input.byte() | uint32_t(input.byte()) << 8;
  variable.read_size = input.byte() | uint32_t(input.byte()) << 8;
  variable.success_without_room = setup & 8;
  const uint32_t previous_size = input.word();
  variable.bytes.assign(input.data, input.data + input.size);

  reset_loader_globals();
  fake::firmware fw(arena_size);
  fw.runtime.get_variable = scripted_get_variable;
  fw.runtime.set_variable = delete_variable;
  std::unique_ptr<fake::rng> rng;
  if (setup & 1) {
    rng = std::make_unique<fake::rng>(fw);
    if (setup & 2) {
      fw.fail_call("GetRNG", 1, efi_device_error);
      fw.fail_call("GetRNG", 2, efi_device_error);
    }
  }
  void *previous = nullptr;
  if (setup & 4) {
    // An earlier stage's record holds the bytes its size field says, when
    // that size is one the loader takes over at all.
    const uint32_t held = previous_size <= largest_previous_seed ? previous_size : 0;
    previous = fw.firmware_pool(sizeof(random_seed_record) + held);
    static_cast<random_seed_record *>(previous)->size = previous_size;
    std::memset(seed_bytes(static_cast<random_seed_record *>(previous)), 0x77, held);
    fw.add_config_table(random_seed_table_guid, previous);
  }

  const efi_status status = gather_random_seed();
  // The loader's own block, whole, and the earlier record's seed bytes: no
  // other block holds seed.
  for (const fake::freed_pool_block &block : fw.freed_pool()) {
    if (block.type == efi_acpi_reclaim_memory || block.address == previous) {
      fuzz_expect(all_zero(block.bytes, block.address == previous ? sizeof(random_seed_record) : 0),
                  "seed bytes given back without being wiped");
    }
  }
  auto *record = static_cast<random_seed_record *>(fw.config_table(random_seed_table_guid));
  if (status == efi_success) {
    fuzz_expect(record != nullptr && record != previous, "success without a new record");
    fuzz_expect(!fw.written_past_end(record), "the seed was written past its record");
    fuzz_expect(sizeof(random_seed_record) + uint64_t(record->size) <=
                    fw.pool_blocks().at(record).size,
                "the record claims more seed than it holds");
  }
  return 0;
}
