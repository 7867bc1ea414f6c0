/*
 * Validates the loader's block below the load address, then compares each word of the listed
 * ranges with pattern_word of its address and reports changed stretches as runs. Changed words do
 * not fail the check; a block with the right magic but inconsistent contents does.
 */
#include "testkernel/facts.h"
#include "testkernel/ram_pattern.h"
#include "testkernel/report.h"

namespace {

// Enough for every region a boot may write (image, copy, page table,
// kernel, stack and heap in pieces); more runs are counted, not listed.
constexpr uint32_t max_listed_runs = 48;
constexpr char dirty_key[] = "dirty";

bool block_valid(const pattern_block &block) {
  if (block.range_count > pattern_block_max_ranges || block.check != pattern_block_check(block)) {
    return false;
  }
  for (uint32_t i = 0; i < block.range_count; ++i) {
    const filled_range &r = block.ranges[i];
    // scan_range steps by 4 until the address equals end, so a misaligned or reversed range would
    // step past its end.
    if (((r.start | r.end) & 3) != 0 || r.start > r.end) {
      return false;
    }
  }
  return true;
}

void scan_range(const filled_range &range, range_runs &runs) {
  for (uint32_t address = range.start; address != range.end; address += 4) {
    const bool changed = *reinterpret_cast<const uint32_t *>(address) != pattern_word(address);
    note_run(runs, dirty_key, changed, address);
  }
  // Closing here keeps a run from spanning the gap to the next range.
  close_run(runs, dirty_key, range.end);
}

}  // namespace

bool report_ram_pattern(const entry_state &state) {
  const auto &block =
      *reinterpret_cast<const pattern_block *>(state.load_address - pattern_block_distance);
  if (block.magic != pattern_block_magic) {
    report_text("pattern", "none");
    return true;
  }
  if (!block_valid(block)) {
    report_text("pattern", "bad");
    return false;
  }
  uint32_t scanned = 0;
  // Shared by all ranges, so the listing limit applies to their total.
  range_runs runs{max_listed_runs, false, 0, 0};
  for (uint32_t i = 0; i < block.range_count; ++i) {
    scan_range(block.ranges[i], runs);
    scanned += block.ranges[i].end - block.ranges[i].start;
  }
  report_text("pattern", "ok");
  report_hex("scanned", scanned);
  report_hex("dirty_runs", runs.count);
  return true;
}
