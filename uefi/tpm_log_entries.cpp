#include "uefi/tpm_log_entries.h"

#include "boot/string_routines.h"
#include "uefi/efi/config_tables.h"
#include "uefi/efi/tcg2.h"
#include "uefi/tpm_event_log.h"

namespace {

constexpr char spec_id_signature[] = "Spec ID Event03";
static_assert(sizeof(spec_id_signature) == sizeof(tcg_efi_spec_id_event::signature));

constexpr uint32_t algorithm_listing_size = 4;  // u16 algorithmId, u16 digestSize
constexpr uint32_t algorithm_id_size = 2;
constexpr uint32_t event_size_field = 4;
constexpr uint32_t digest_sizes_offset = sizeof(tcg_pcr_event) + sizeof(tcg_efi_spec_id_event);

// The firmware packs its entries: fields lie at any byte alignment.
template <typename T>
T load(uint32_t address) {
  struct [[gnu::packed]] unaligned {
    T value;
  };
  return reinterpret_cast<const unaligned *>(static_cast<uintptr_t>(address))->value;
}

// Whether the bytes [start, start + size) lie below end, without forming
// a sum that could wrap.
bool lies_below(uint32_t start, uint32_t size, uint32_t end) {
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
uint32_t spec_id_algorithm_count(uint32_t header, uint32_t end) {
  if (!lies_below(header, sizeof(tcg_pcr_event), end)) {
    return 0;
  }
  const auto *first = reinterpret_cast<const tcg_pcr_event *>(static_cast<uintptr_t>(header));
  const uint32_t event_size = load<uint32_t>(header + offsetof(tcg_pcr_event, event_size));
  const uint32_t spec_id = header + sizeof(tcg_pcr_event);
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
  const uint32_t room = (event_size - sizeof(tcg_efi_spec_id_event)) / algorithm_listing_size;
  return count <= tpm_max_algorithms && count <= room ? count : 0;
}

// The digest size that the header's first listing of algorithm gives, or
// -1 when the header does not list it.
int32_t digest_size(uint32_t header, uint32_t algorithm_count, uint16_t algorithm) {
  for (uint32_t i = 0; i < algorithm_count; ++i) {
    const uint32_t listing = header + digest_sizes_offset + i * algorithm_listing_size;
    if (load<uint16_t>(listing) == algorithm) {
      return load<uint16_t>(listing + algorithm_id_size);
    }
  }
  return -1;
}

}  // namespace

uint32_t tcg2_event_size(uint32_t entry, uint32_t header, uint32_t end) {
  const uint32_t algorithm_count = spec_id_algorithm_count(header, end);
  if (algorithm_count == 0 || !lies_below(entry, sizeof(tcg_pcr_event2_head), end) ||
      load<uint32_t>(entry + offsetof(tcg_pcr_event2_head, digest_count)) != algorithm_count) {
    return 0;
  }
  uint32_t p = entry + sizeof(tcg_pcr_event2_head);
  for (uint32_t i = 0; i < algorithm_count; ++i) {
    if (!lies_below(p, algorithm_id_size, end)) {
      return 0;
    }
    const int32_t size = digest_size(header, algorithm_count, load<uint16_t>(p));
    p += algorithm_id_size;
    if (size < 0 || !lies_below(p, size, end)) {
      return 0;
    }
    p += size;
  }
  if (!lies_below(p, event_size_field, end)) {
    return 0;
  }
  const uint32_t event_size = load<uint32_t>(p);
  p += event_size_field;
  if (!lies_below(p, event_size, end) ||
      (load<uint32_t>(entry + offsetof(tcg_pcr_event2_head, event_type)) == 0 &&
       event_size == 0)) {
    return 0;
  }
  return p + event_size - entry;
}

bool tpm_log_size(uint32_t format, uint64_t location, uint64_t last_entry, uint32_t end,
                  uint32_t *log_size) {
  // The loader reaches only the low 4 GiB.
  if (((location | last_entry) >> 32) != 0) {
    return false;
  }
  const uint32_t start = static_cast<uint32_t>(location);
  const uint32_t last = static_cast<uint32_t>(last_entry);
  uint32_t size = 0;
  if (last != 0) {
    if (last < start) {
      return false;
    }
    uint32_t last_size;
    if (format == efi_tcg2_event_log_format_tcg_2) {
      last_size = tcg2_event_size(last, start, end);
    } else {
      const uint32_t event = last + sizeof(tcg_pcr_event);
      if (!lies_below(last, sizeof(tcg_pcr_event), end)) {
        return false;
      }
      last_size = load<uint32_t>(last + offsetof(tcg_pcr_event, event_size));
      if (!lies_below(event, last_size, end)) {
        return false;
      }
      last_size += sizeof(tcg_pcr_event);
    }
    // The last entry ends below end, so this does not wrap.
    size = last + last_size - start;
  }
  if (size > UINT32_MAX - sizeof(tpm_log_record)) {
    return false;
  }
  *log_size = size;
  return true;
}

uint32_t tpm_final_events_size(uint32_t table, uint32_t header, uint32_t end) {
  if (!lies_below(table, sizeof(efi_tcg2_final_events_table), end)) {
    return 0;
  }
  int32_t events =
      load<int32_t>(table + offsetof(efi_tcg2_final_events_table, number_of_events));
  uint32_t offset = 0;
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
  return offset;
}
