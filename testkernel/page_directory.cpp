#include "boot/boot_layout.h"
#include "boot/page_directory.h"
#include "testkernel/facts.h"
#include "testkernel/report.h"

namespace {

// A sound map has at most three runs (the window and the two sections of
// the image's code, which may lie apart or join the window); more are
// counted, not listed.
constexpr uint32_t max_listed_runs = 4;
constexpr uint32_t entry_low_bits = 0xFFF;
constexpr uint32_t cached_v4 = SECTION_AP_FULL | SECTION_CACHED_V4;
constexpr uint32_t cached_v7 = SECTION_AP_FULL | SECTION_CACHED_V7;
constexpr uint32_t uncached = SECTION_AP_FULL | SECTION_UNCACHED;
constexpr char cached_key[] = "pgdir_cached";

}  // namespace

bool report_page_directory(const entry_state &state) {
  const uint32_t base = (state.load_address - PAGE_DIRECTORY_SIZE) & ~(PAGE_DIRECTORY_ALIGN - 1);
  const auto *entries = reinterpret_cast<const uint32_t *>(base);
  report_hex("pgdir", base);
  uint32_t bad = 0;
  uint32_t cached_flags = 0;
  range_runs runs{max_listed_runs, false, 0, 0};
  for (uint32_t i = 0; i < PAGE_DIRECTORY_ENTRIES; ++i) {
    const uint32_t entry = entries[i];
    const uint32_t low = entry & entry_low_bits;
    const bool identity = entry >> SECTION_SHIFT == i;
    const bool cached = identity && (low == cached_v4 || low == cached_v7);
    if (cached && cached_flags == 0) {
      cached_flags = low;
    }
    // Anything but an identity section of one family's two kinds is wrong.
    if (!(identity && low == uncached) && !(cached && low == cached_flags)) {
      ++bad;
    }
    note_run(runs, cached_key, cached, i << SECTION_SHIFT);
  }
  // Past the last section: address 0 again, the top of memory.
  close_run(runs, cached_key, 0);
  report_hex("pgdir_bad", bad);
  report_hex("pgdir_cached_flags", cached_flags);
  report_hex("pgdir_cached_runs", runs.count);
  return true;
}
