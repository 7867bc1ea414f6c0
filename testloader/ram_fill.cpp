/*
 * Fills the configured RAM with the pattern, sparing the kept ranges, then writes a list of what
 * was filled below the kernel's address.
 */
#include "testkernel/report.h"
#include "testloader/loader.h"

namespace {

constexpr uint32_t word_mask = 3;

// Removes `hole` from the ranges in place; false when the pieces do not fit.
bool cut_hole(filled_range *ranges, uint32_t &count, filled_range hole) {
  // Rounds outward so that no kept byte shares a filled word: 0x1001 to 0x1006 becomes 0x1000 to
  // 0x1008.
  hole.start &= ~word_mask;
  hole.end = (hole.end + word_mask) & ~word_mask;
  // An empty hole inside a range would otherwise split it in two and use up a piece.
  if (hole.start >= hole.end) {
    return true;
  }
  filled_range pieces[pattern_block_max_ranges];
  uint32_t piece_count = 0;
  for (unsigned i = 0; i < count; ++i) {
    const filled_range r = ranges[i];
    // Cutting 0x3000 to 0x5000 from 0x1000 to 0x9000 leaves 0x1000 to 0x3000 and 0x5000 to 0x9000;
    // a side with nothing left has start at or past end and is dropped below.
    const filled_range sides[2] = {{r.start, hole.start < r.end ? hole.start : r.end},
                                   {hole.end > r.start ? hole.end : r.start, r.end}};
    for (const filled_range &piece : sides) {
      if (piece.start < piece.end) {
        if (piece_count == pattern_block_max_ranges) {
          return false;
        }
        pieces[piece_count++] = piece;
      }
    }
  }
  for (unsigned i = 0; i < piece_count; ++i) {
    ranges[i] = pieces[i];
  }
  count = piece_count;
  return true;
}

void fill_with_pattern(const filled_range &range) {
  for (uint32_t address = range.start; address != range.end; address += 4) {
    *reinterpret_cast<volatile uint32_t *>(address) = pattern_word(address);
  }
}

}  // namespace

uint32_t fill_free_ram(const loader_config &config, const filled_range *keep,
                       unsigned keep_count) {
  // With nothing to fill, no pattern block is written either.
  if (config.fill_count == 0) {
    return 0;
  }
  pattern_block block{};
  block.magic = pattern_block_magic;
  block.range_count = 0;
  for (uint32_t i = 0; i < config.fill_count; ++i) {
    const filled_range r = config.fill[i];
    // Rounds inward, as fill_with_pattern stops only when the address equals the end exactly.
    block.ranges[block.range_count++] = {(r.start + word_mask) & ~word_mask, r.end & ~word_mask};
  }
  for (unsigned i = 0; i < keep_count; ++i) {
    if (!cut_hole(block.ranges, block.range_count, keep[i])) {
      loader_fail("the ranges to fill split into more pieces than the pattern block holds");
    }
  }
  uint32_t filled = 0;
  for (uint32_t i = 0; i < block.range_count; ++i) {
    fill_with_pattern(block.ranges[i]);
    filled += block.ranges[i].end - block.ranges[i].start;
  }
  block.check = pattern_block_check(block);
  *reinterpret_cast<pattern_block *>(config.kernel_address - pattern_block_distance) = block;
  return filled;
}
