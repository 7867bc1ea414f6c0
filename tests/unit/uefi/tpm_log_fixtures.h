// TPM event logs for the tests, laid out byte by byte as a firmware writes
// them: a "Spec ID Event03" header entry, TCG_PCR_EVENT2 entries sized by
// it, TCG_PCR_EVENT entries of a TCG 1.2 log, and a final-events table.
#ifndef VARKO_TESTS_UEFI_TPM_LOG_FIXTURES_H
#define VARKO_TESTS_UEFI_TPM_LOG_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace tpm_fixture {

using bytes = std::vector<uint8_t>;

struct algorithm {
  uint16_t id;
  uint16_t digest_size;
};
constexpr algorithm sha1{0x0004, 20};
constexpr algorithm sha256{0x000b, 32};
constexpr algorithm sha384{0x000c, 48};

constexpr uint32_t no_action_event = 3;
constexpr uint32_t tag_event = 6;
constexpr uint32_t post_code_event = 1;

// Where the header entry's fields lie.
constexpr uint32_t header_event_size = 28;
constexpr uint32_t header_signature = 32;
constexpr uint32_t header_algorithm_count = 56;
constexpr uint32_t header_algorithms = 60;

inline void put_u16(bytes &out, uint16_t value) {
  out.push_back(value & 0xff);
  out.push_back(value >> 8);
}

inline void put_u32(bytes &out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back((value >> shift) & 0xff);
  }
}

inline void put_u64(bytes &out, uint64_t value) {
  put_u32(out, static_cast<uint32_t>(value));
  put_u32(out, static_cast<uint32_t>(value >> 32));
}

inline void set_u32(bytes &out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[offset + i] = (value >> (8 * i)) & 0xff;
  }
}

inline void append(bytes &out, const bytes &more) {
  out.insert(out.end(), more.begin(), more.end());
}

// A TCG_PCR_EVENT: the form of the first entry and of every TCG 1.2 entry.
inline bytes pcr_event(uint32_t pcr, uint32_t type, const bytes &event, uint8_t digest_fill = 0) {
  bytes out;
  put_u32(out, pcr);
  put_u32(out, type);
  out.insert(out.end(), 20, digest_fill);
  put_u32(out, static_cast<uint32_t>(event.size()));
  append(out, event);
  return out;
}

// The first entry of a TCG 2 log, listing algorithms in this order.
inline bytes spec_id_header(const std::vector<algorithm> &algorithms) {
  bytes event;
  const char signature[16] = "Spec ID Event03";
  event.insert(event.end(), signature, signature + sizeof(signature));
  put_u32(event, 0);  // platform class
  event.insert(event.end(), {0, 2, 0, 1});  // version 2.0, errata 0, 32-bit UINTN
  put_u32(event, static_cast<uint32_t>(algorithms.size()));
  for (const algorithm &a : algorithms) {
    put_u16(event, a.id);
    put_u16(event, a.digest_size);
  }
  event.push_back(0);  // vendor information size
  return pcr_event(0, no_action_event, event);
}

// A TCG_PCR_EVENT2 with one digest per algorithm, in this order, each
// digest_size bytes of its own pattern.
inline bytes event2(uint32_t pcr, uint32_t type, const std::vector<algorithm> &digests,
                    const bytes &event) {
  bytes out;
  put_u32(out, pcr);
  put_u32(out, type);
  put_u32(out, static_cast<uint32_t>(digests.size()));
  for (const algorithm &a : digests) {
    put_u16(out, a.id);
    out.insert(out.end(), a.digest_size, static_cast<uint8_t>(a.id));
  }
  put_u32(out, static_cast<uint32_t>(event.size()));
  append(out, event);
  return out;
}

// An EFI_TCG2_FINAL_EVENTS_TABLE holding these entries.
inline bytes final_events(uint64_t number_of_events, const std::vector<bytes> &entries) {
  bytes out;
  put_u64(out, 1);
  put_u64(out, number_of_events);
  for (const bytes &entry : entries) {
    append(out, entry);
  }
  return out;
}

}  // namespace tpm_fixture

#endif
