// The TPM event log as a kernel finds it: the loader's copy of the
// firmware's log, walked entry by entry from its "Spec ID Event03" header
// to its end, and the firmware's final-events table after the bytes the
// copy says it already held. For each of the loader's two tagged events,
// where it was found, its PCR, type and data and its SHA-256 digest, for
// the host to compare with SHA-256 of the bytes it handed the firmware.
#include "testkernel/report.h"
#include "testkernel/uefi_tables.h"

namespace {

constexpr guid tpm_log_guid = {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
                               0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa};
constexpr guid final_events_guid = {0x96, 0xd0, 0x2e, 0x1e, 0xe2, 0x30, 0x54, 0x42,
                                    0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25};

constexpr uint32_t record_header = 9;
constexpr uint32_t record_tail = 3;
constexpr uint32_t tcg2_format = 2;
constexpr uint32_t first_entry_size = 32;  // TCG_PCR_EVENT before its data
constexpr uint32_t spec_id_count = 56;     // from the first entry
constexpr uint32_t spec_id_sizes = 60;
constexpr uint32_t final_events_header = 16;
constexpr uint32_t no_action = 3;
constexpr uint32_t event_tag = 6;
constexpr uint32_t sha256_id = 0x000b;
constexpr uint32_t sha256_size = 32;
constexpr uint32_t options_event_id = 0x8f3b22ed;
constexpr uint32_t initrd_event_id = 0x8f3b22ec;
constexpr unsigned algorithm_room = 8;
// The final-events table has no size of its own: this many bytes of
// entries is far more than a boot logs after the copy.
constexpr uint32_t final_events_room = 0x10000;

uint32_t u32_at(uint32_t address) {
  return little_endian_at(address, 4);
}

bool same_bytes(uint32_t address, const char *text, uint32_t length) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(address);
  for (uint32_t i = 0; i < length; ++i) {
    if (bytes[i] != static_cast<uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

struct digest_sizes {
  uint32_t count;
  uint16_t id[algorithm_room];
  uint16_t size[algorithm_room];
};

// The header's algorithms, or a count of 0 when the first entry is not a
// "Spec ID Event03" header that fits before end.
digest_sizes read_header(uint32_t log, uint32_t end) {
  digest_sizes sizes{};
  if (end - log < spec_id_sizes || u32_at(log) != 0 || u32_at(log + 4) != no_action ||
      !same_bytes(log + first_entry_size, "Spec ID Event03", 16)) {
    return sizes;
  }
  const uint32_t count = u32_at(log + spec_id_count);
  if (count == 0 || count > algorithm_room || end - log < spec_id_sizes + 4 * count) {
    return sizes;
  }
  for (uint32_t i = 0; i < count; ++i) {
    sizes.id[i] = static_cast<uint16_t>(little_endian_at(log + spec_id_sizes + 4 * i, 2));
    sizes.size[i] = static_cast<uint16_t>(little_endian_at(log + spec_id_sizes + 4 * i + 2, 2));
  }
  sizes.count = count;
  return sizes;
}

// Where an entry's parts lie; size 0 when it does not fit before end or
// names an algorithm the header does not size.
struct entry_view {
  uint32_t size;
  uint32_t sha256;  // the digest's address, 0 when it has none
  uint32_t event;   // the event data's address
  uint32_t event_size;
};

entry_view read_entry(const digest_sizes &sizes, uint32_t entry, uint32_t end) {
  entry_view view{};
  if (end - entry < 12 || u32_at(entry + 8) != sizes.count) {
    return view;
  }
  uint32_t p = entry + 12;
  for (uint32_t d = 0; d < sizes.count; ++d) {
    if (end - p < 2) {
      return view;
    }
    const uint32_t id = little_endian_at(p, 2);
    uint32_t i = 0;
    while (i < sizes.count && sizes.id[i] != id) {
      ++i;
    }
    if (i == sizes.count || end - p - 2 < sizes.size[i]) {
      return view;
    }
    if (id == sha256_id && sizes.size[i] == sha256_size) {
      view.sha256 = p + 2;
    }
    p += 2 + sizes.size[i];
  }
  if (end - p < 4 || end - p - 4 < u32_at(p)) {
    return view;
  }
  view.event_size = u32_at(p);
  view.event = p + 4;
  view.size = view.event + view.event_size - entry;
  return view;
}

// One of the loader's tagged events, where it was met first.
struct tagged_event {
  const char *where;  // "none", "log" or "final"
  uint32_t entry;
  entry_view view;
};

struct loader_events {
  tagged_event options, initrd;
};

void note_entry(loader_events &found, const char *where, uint32_t entry,
                const entry_view &view) {
  if (u32_at(entry + 4) != event_tag || view.event_size < 8) {
    return;
  }
  const uint32_t id = u32_at(view.event);
  tagged_event *event = id == options_event_id ? &found.options
                        : id == initrd_event_id ? &found.initrd
                                                : nullptr;
  if (event != nullptr && event->entry == 0) {
    *event = tagged_event{where, entry, view};
  }
}

// key = prefix + suffix, in out.
const char *joined(char (&out)[48], const char *prefix, const char *suffix) {
  unsigned n = 0;
  for (const char *p = prefix; *p != '\0' && n < sizeof(out) - 1; ++p) {
    out[n++] = *p;
  }
  for (const char *p = suffix; *p != '\0' && n < sizeof(out) - 1; ++p) {
    out[n++] = *p;
  }
  out[n] = '\0';
  return out;
}

void report_tagged(const char *prefix, const tagged_event &event) {
  char key[48];
  report_text(prefix, event.entry == 0 ? "none" : event.where);
  if (event.entry == 0) {
    return;
  }
  report_hex(joined(key, prefix, "_pcr"), u32_at(event.entry));
  report_hex(joined(key, prefix, "_type"), u32_at(event.entry + 4));
  // The tagged event's data: its size, then the text and its NUL.
  const uint32_t data_size = u32_at(event.view.event + 4);
  const bool text_fits = data_size != 0 && data_size + 8 == event.view.event_size &&
                         reinterpret_cast<const char *>(event.view.event + 8)[data_size - 1] ==
                             '\0';
  report_text(joined(key, prefix, "_data"),
              text_fits ? reinterpret_cast<const char *>(event.view.event + 8) : "(bad)");
  char digest[2 * sha256_size + 1] = "none";
  if (event.view.sha256 != 0) {
    for (uint32_t i = 0; i < sha256_size; ++i) {
      const uint32_t byte = reinterpret_cast<const uint8_t *>(event.view.sha256)[i];
      digest[2 * i] = "0123456789abcdef"[byte >> 4];
      digest[2 * i + 1] = "0123456789abcdef"[byte & 15];
    }
    digest[2 * sha256_size] = '\0';
  }
  report_text(joined(key, prefix, "_sha256"), digest);
}

// Walks the copy to its end; true when every entry parsed and the last
// one ended exactly there.
bool walk_log(const digest_sizes &sizes, uint32_t log, uint32_t end, loader_events &found) {
  uint32_t entries = 1;
  uint32_t p = log + first_entry_size + u32_at(log + 28);
  while (p < end) {
    const entry_view view = read_entry(sizes, p, end);
    if (view.size == 0) {
      break;
    }
    note_entry(found, "log", p, view);
    p += view.size;
    ++entries;
  }
  report_hex("uefi_tpm_log_entries", entries);
  report_text("uefi_tpm_log_walk", p == end ? "whole" : "broken");
  return p == end;
}

// The firmware's later events: those in the bytes the copy counted are
// already in the copy's log, the others are the kernel's to add.
bool walk_final_events(const digest_sizes &sizes, uint32_t system_table, const memory_map &map,
                       uint32_t counted, loader_events &found) {
  const uint32_t table = find_config_table(system_table, map, final_events_guid);
  if (table == 0) {
    report_text("uefi_tpm_final_events", "none");
    return counted == 0;
  }
  const uint32_t events = u32_at(table + 8);
  const uint32_t start = table + final_events_header;
  const uint32_t end = start + final_events_room;
  report_hex("uefi_tpm_final_events", events);
  uint32_t p = start;
  bool counted_whole = counted == 0;
  for (uint32_t i = 0; i < events; ++i) {
    const entry_view view = read_entry(sizes, p, end);
    if (view.size == 0) {
      report_text("uefi_tpm_final_events_walk", "broken");
      return false;
    }
    if (p - start >= counted) {
      note_entry(found, "final", p, view);
    }
    p += view.size;
    counted_whole = counted_whole || p - start == counted;
  }
  report_text("uefi_tpm_final_events_walk", counted_whole ? "whole" : "split");
  return counted_whole;
}

}  // namespace

bool report_tpm_log_record(uint32_t system_table, const memory_map &map) {
  const uint32_t record = find_config_table(system_table, map, tpm_log_guid);
  if (record == 0) {
    report_text("uefi_tpm_log", "none");
    return true;
  }
  const uint32_t size = u32_at(record);
  const uint32_t counted = u32_at(record + 4);
  const uint32_t format = little_endian_at(record + 8, 1);
  const uint32_t log = record + record_header;
  const uint32_t end = log + size;
  report_text("uefi_tpm_log", "yes");
  report_hex("uefi_tpm_log_format", format);
  report_hex("uefi_tpm_log_size", size);
  report_hex("uefi_tpm_log_final_events_size", counted);
  const bool tail_zero = little_endian_at(end, record_tail) == 0;
  report_text("uefi_tpm_log_tail", tail_zero ? "zero" : "bad");
  if (format != tcg2_format) {
    return false;
  }
  const digest_sizes sizes = read_header(log, end);
  report_text("uefi_tpm_log_header", sizes.count != 0 ? "Spec ID Event03" : "bad");
  if (sizes.count == 0) {
    return false;
  }
  loader_events found{};
  const bool log_whole = walk_log(sizes, log, end, found);
  const bool final_whole = walk_final_events(sizes, system_table, map, counted, found);
  report_tagged("uefi_tpm_options", found.options);
  report_tagged("uefi_tpm_initrd", found.initrd);
  return tail_zero && log_whole && final_whole;
}
