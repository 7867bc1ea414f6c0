#include "uefi/tpm_log_entries.h"

#include "boot/string_routines.h"
#include "uefi/efi/config_tables.h"
#include "uefi/efi/tcg2.h"
#include "uefi/tpm_event_log.h"

namespace {

constexpr char spec_id_signature[] = "Spec ID Event03";
static_assert(sizeof(spec_id_signature) == sizeof(tcg_efi_spec_id_event::signature));

constexpr uint32_t algorithm_entry_size = 4;  // u16 algorithmId, u16 digestSize
constexpr uint32_t algorithm_id_size = 2;
constexpr uint32_t event_size_field = 4;

// The firmware packs its entries: fields lie at any byte alignment.
template <typename T>
T load(uint64_t address) {
  struct [[gnu::packed]] unaligned {
    T value;
  };
  return reinterpret_cast<const unaligned *>(static_cast<uintptr_t>(address))->value;
}

// Whether the bytes [start, start + size) lie below end; start + size is
// formed in 64 bits, so no size wraps it.
bool lies_below(uint64_t start, uint64_t size, uint64_t end) {
  return start <= end && size <= end - start;
}

bool all_zero(const uint8_t *bytes, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

// The header's algorithm count, or 0 when the first entry is not a valid
// "Spec ID Event03" header whose list of digest sizes lies within its own
// event data.
uint32_t spec_id_algorithm_count(uint64_t header, uint64_t end) {
  if (!lies_below(header, sizeof(tcg_pcr_event), end)) {
    return 0;
  }
  const auto *first = reinterpret_cast<const tcg_pcr_event *>(static_cast<uintptr_t>(header));
  const uint32_t event_size = load<uint32_t>(header + offsetof(tcg_pcr_event, event_size));
  const uint64_t spec_id = header + sizeof(tcg_pcr_event);
  if (load<uint32_t>(header + offsetof(tcg_pcr_event, pcr_index)) != 0 ||
      load<uint32_t>(header + offsetof(tcg_pcr_event, event_type)) != ev_no_action ||
      !all_zero(first->digest, sizeof(first->digest)) ||
      event_size < sizeof(tcg_efi_spec_id_event) || !lies_below(spec_id, event_size, end) ||
      memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(spec_id)), spec_id_signature,
             sizeof(spec_id_signature)) != 0) {
    return 0;
  }
  const uint32_t count =
      load<uint32_t>(spec_id + offsetof(tcg_efi_spec_id_event, number_of_algorithms));
  const uint32_t room = (event_size - sizeof(tcg_efi_spec_id_event)) / algorithm_entry_size;
  return count <= tpm_max_algorithms && count <= room ? count : 0;
}

// The digest size that the header's first listing of algorithm gives, or
// -1 when the header does not list it.
int32_t digest_size(uint64_t header, uint32_t algorithm_count, uint16_t algorithm) {
  const uint64_t sizes = header + sizeof(tcg_pcr_event) + sizeof(tcg_efi_spec_id_event);
  for (uint32_t i = 0; i < algorithm_count; ++i) {
    const uint64_t listing = sizes + i * algorithm_entry_size;
    if (load<uint16_t>(listing) == algorithm) {
      return load<uint16_t>(listing + algorithm_id_size);
    }
  }
  return -1;
}

}  // namespace

uint32_t tcg2_event_size(uint64_t entry, uint64_t header, uint64_t end) {
  const uint32_t algorithm_count = spec_id_algorithm_count(header, end);
  if (algorithm_count == 0 || !lies_below(entry, sizeof(tcg_pcr_event2_head), end) ||
      load<uint32_t>(entry + offsetof(tcg_pcr_event2_head, digest_count)) != algorithm_count) {
    return 0;
  }
  uint64_t p = entry + sizeof(tcg_pcr_event2_head);
  for (uint32_t i = 0; i < algorithm_count; ++i) {
    if (!lies_below(p, algorithm_id_size, end)) {
      return 0;
    }
    const int32_t size = digest_size(header, algorithm_count, load<uint16_t>(p));
    if (size < 0) {
      return 0;
    }
    p += algorithm_id_size + static_cast<uint32_t>(size);
  }
  if (!lies_below(p, event_size_field, end)) {
    return 0;
  }
  const uint32_t event_size = load<uint32_t>(p);
  const uint64_t entry_end = p + event_size_field + event_size;
  if (entry_end > end ||
      (load<uint32_t>(entry + offsetof(tcg_pcr_event2_head, event_type)) == 0 &&
       event_size == 0)) {
    return 0;
  }
  // At most 2^32 - entry bytes: an entry at address 0 that would fill the
  // whole address space gives 0, which rejects it too.
  return static_cast<uint32_t>(entry_end - entry);
}

bool tpm_log_size(uint32_t format, uint64_t location, uint64_t last_entry, uint64_t end,
                  uint32_t *log_size) {
  // Addresses at or beyond end, above 4 GiB among them, fail the bounds
  // below.
  if (last_entry != 0 && last_entry < location) {
    return false;
  }
  uint64_t size = 0;
  if (last_entry != 0) {
    uint64_t last_size;
    if (format == efi_tcg2_event_log_format_tcg_2) {
      last_size = tcg2_event_size(last_entry, location, end);
    } else if (lies_below(last_entry, sizeof(tcg_pcr_event), end)) {
      last_size = sizeof(tcg_pcr_event) +
                  uint64_t{load<uint32_t>(last_entry + offsetof(tcg_pcr_event, event_size))};
    } else {
      return false;
    }
    size = last_entry - location + last_size;
  }
  if (!lies_below(location, size, end) || size > UINT32_MAX - sizeof(tpm_log_record)) {
    return false;
  }
  *log_size = static_cast<uint32_t>(size);
  return true;
}

uint32_t tpm_final_events_size(uint64_t table, uint64_t header, uint64_t end) {
  if (!lies_below(table, sizeof(efi_tcg2_final_events_table), end)) {
    return 0;
  }
  int32_t events = static_cast<int32_t>(
      load<uint64_t>(table + offsetof(efi_tcg2_final_events_table, number_of_events)));
  uint64_t offset = 0;
  // A rejected entry ends the count: every later entry would be looked
  // for at the same place.
  for (; events > 0; --events) {
    const uint32_t size =
        tcg2_event_size(table + sizeof(efi_tcg2_final_events_table) + offset, header, end);
    if (size == 0) {
      break;
    }
    offset += size;
  }
  // Within end, so within 32 bits on the loader's road.
  return static_cast<uint32_t>(offset);
}
