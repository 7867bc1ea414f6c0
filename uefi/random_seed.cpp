#include "uefi/random_seed.h"

#include "boot/string_routines.h"
#include "uefi/config_table.h"
#include "uefi/efi/rng.h"
#include "uefi/firmware.h"
#include "uefi/kernel_records.h"
#include "uefi/log.h"

namespace {

constexpr char16 random_seed_variable[] = u"RandomSeed";
constexpr uint32_t rng_seed_size = 32;
// An earlier stage's seed above this size is not taken over, nor one of
// size 0: such a record is left alone.
constexpr uint32_t largest_previous_seed = 512;

// Seed bytes are zeroed before their memory goes back to the firmware or
// is left behind, where nothing reads them again: volatile stores, so that
// the compiler cannot drop them as dead. Kept out of line, so that the
// image's own code can be checked for them.
[[gnu::noipa]] void wipe_seed_bytes(void *bytes, uint32_t size) {
  volatile uint8_t *p = static_cast<volatile uint8_t *>(bytes);
  for (uint32_t i = 0; i < size; ++i) {
    p[i] = 0;
  }
}

// Held at 0xFFFFFFFF, so that an allocation of a sum that wrapped fails
// instead of coming out too small.
uint32_t saturating_add(uint32_t a, uint32_t b) {
  return a + b < a ? 0xFFFFFFFF : a + b;
}

efi_rng_protocol *locate_rng(efi_status &status) {
  efi_rng_protocol *rng = nullptr;
  status = boot_services()->locate_protocol(&efi_rng_protocol_guid, nullptr,
                                            reinterpret_cast<void **>(&rng));
  return status == efi_success ? rng : nullptr;
}

// The RAW algorithm, else the firmware's default one.
efi_status get_rng_seed(efi_rng_protocol *rng, uint8_t *seed) {
  efi_status status = rng->get_rng(rng, &efi_rng_algorithm_raw, rng_seed_size, seed);
  if (status == efi_unsupported) {
    status = rng->get_rng(rng, nullptr, rng_seed_size, seed);
  }
  return status;
}

// Reads the variable into the room bytes at seed and deletes it; taken is
// how many bytes it gave. A variable that grew since its size was probed
// no longer fits the room: it is not read. Whatever the read left in the
// room is wiped when either call fails.
efi_status take_seed_variable(uint8_t *seed, uint32_t room, uint32_t &taken) {
  uint32_t size = room;
  efi_status status = runtime_services()->get_variable(random_seed_variable,
                                                       &random_seed_table_guid, nullptr, &size,
                                                       seed);
  if (status == efi_success && size > room) {
    status = efi_buffer_too_small;
  }
  if (status == efi_success) {
    status = runtime_services()->set_variable(random_seed_variable, &random_seed_table_guid, 0,
                                              0, nullptr);
  }
  taken = 0;
  if (status == efi_success) {
    taken = size;
  } else {
    wipe_seed_bytes(seed, room);
  }
  return status;
}

void warn_if_previous_seed_kept(const random_seed_record *previous) {
  if (previous != nullptr) {
    log_printf(LOG_LEVEL_WARNING "WARNING: Retaining bootloader-supplied seed only");
  }
}

// Gives back the whole block, wiped, and leaves an earlier record as it is.
efi_status drop_seed_block(random_seed_record *record, uint32_t block_size,
                           const random_seed_record *previous, efi_status status) {
  wipe_seed_bytes(record, block_size);
  boot_services()->free_pool(record);
  log_printf(LOG_LEVEL_WARNING
             "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  warn_if_previous_seed_kept(previous);
  return status;
}

}  // namespace

efi_status gather_random_seed() {
  efi_status status;
  efi_rng_protocol *rng = locate_rng(status);
  uint32_t variable_size = 0;
  runtime_services()->get_variable(random_seed_variable, &random_seed_table_guid, nullptr,
                                   &variable_size, nullptr);
  if (rng == nullptr && variable_size == 0) {
    return status;
  }

  auto *previous = static_cast<random_seed_record *>(find_config_table(random_seed_table_guid));
  const uint32_t previous_size =
      previous != nullptr && previous->size <= largest_previous_seed ? previous->size : 0;
  const uint32_t rng_size = rng != nullptr ? rng_seed_size : 0;
  const uint32_t block_size = saturating_add(
      saturating_add(variable_size, sizeof(random_seed_record) + rng_size), previous_size);
  random_seed_record *record;
  status = boot_services()->allocate_pool(efi_acpi_reclaim_memory, block_size,
                                          reinterpret_cast<void **>(&record));
  if (status != efi_success) {
    log_printf(LOG_LEVEL_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    warn_if_previous_seed_kept(previous);
    return status;
  }

  uint8_t *seed = seed_bytes(record);
  uint32_t size = 0;
  if (rng != nullptr) {
    status = get_rng_seed(rng, seed);
    if (status == efi_success) {
      size = rng_seed_size;
    }
  }
  if (variable_size != 0) {
    uint32_t taken;
    const efi_status variable_status = take_seed_variable(seed + size, variable_size, taken);
    if (variable_status != efi_success) {
      status = variable_status;
    }
    size += taken;
  }
  if (size == 0) {
    // No seed is a failure even when every call succeeded: a variable
    // that is empty by the time it is read, and no RNG.
    return drop_seed_block(record, block_size, previous,
                           status == efi_success ? efi_not_found : status);
  }

  if (previous_size != 0) {
    memcpy(seed + size, seed_bytes(previous), previous_size);
    size += previous_size;
  }
  record->size = size;
  status = publish_kernel_record(random_seed_table_guid, record, block_size);
  if (status != efi_success) {
    return drop_seed_block(record, block_size, previous, status);
  }
  if (previous_size != 0) {
    wipe_seed_bytes(seed_bytes(previous), previous_size);
    boot_services()->free_pool(previous);
  }
  return efi_success;
}

efi_status rng_get_bytes(uint32_t size, uint8_t *buffer) {
  efi_status status;
  efi_rng_protocol *rng = locate_rng(status);
  if (rng == nullptr) {
    return status;
  }
  return rng->get_rng(rng, nullptr, size, buffer);
}
