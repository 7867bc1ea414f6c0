// The contract between the test boot loader and the test kernel for
// finding stray writes: the loader fills free RAM with a pattern that
// depends on each word's address (so a copied block does not match either)
// and leaves a block, at a fixed distance below the kernel's entry, that
// lists the ranges it filled. The kernel reports every run of words there
// that no longer holds the pattern.
#ifndef VARKO_TEST_RAM_PATTERN_H
#define VARKO_TEST_RAM_PATTERN_H

#include <stdint.h>

// The block lies this far below the kernel's first byte: inside the 32 KiB
// below the kernel, clear of the 16 KiB page table under it.
constexpr uint32_t pattern_block_distance = 0x7000;
constexpr uint32_t pattern_block_magic = 0x54415056;  // "VPAT"
constexpr unsigned pattern_block_max_ranges = 32;

struct filled_range {
  uint32_t start;  // word aligned
  uint32_t end;    // word aligned, exclusive
};

// The block may lie in RAM the image is allowed to use (the top of its
// scratch heap, at the tightest placements): the check word shows whether
// it survived.
struct pattern_block {
  uint32_t magic;
  uint32_t range_count;
  uint32_t check;  // pattern_block_check() of the other words
  filled_range ranges[pattern_block_max_ranges];
};
static_assert(sizeof(filled_range) == 8);
static_assert(sizeof(pattern_block) == 12 + pattern_block_max_ranges * 8);

constexpr uint32_t pattern_block_check(const pattern_block &block) {
  uint32_t sum = block.magic + block.range_count;
  for (uint32_t i = 0; i < block.range_count && i < pattern_block_max_ranges; ++i) {
    sum = (sum << 5 | sum >> 27) ^ block.ranges[i].start;
    sum = (sum << 5 | sum >> 27) ^ block.ranges[i].end;
  }
  return ~sum;
}

// Never 0 (its low bits are set) and different at every word address.
constexpr uint32_t pattern_word(uint32_t address) {
  return address ^ 0xa5c3f00fu;
}

#endif
