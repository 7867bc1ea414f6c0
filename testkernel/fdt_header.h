// The header words of a flattened device tree, as far as the test programs
// read them: big-endian, in file order.
#ifndef VARKO_TEST_FDT_HEADER_H
#define VARKO_TEST_FDT_HEADER_H

#include <stdint.h>

constexpr uint32_t fdt_magic = 0xd00dfeed;

enum fdt_word : unsigned {
  fdt_word_magic,
  fdt_word_totalsize,
  fdt_word_off_dt_struct,
  fdt_word_off_dt_strings,
  fdt_word_off_mem_rsvmap,
  fdt_word_version,
  fdt_word_last_comp_version,
  fdt_word_boot_cpuid_phys,
  fdt_word_size_dt_strings,
  fdt_word_size_dt_struct,
  fdt_header_words
};
constexpr uint32_t fdt_header_size = fdt_header_words * 4;
static_assert(fdt_header_size == 40);

// Header word `word` of the tree whose first word is at `words`.
inline uint32_t fdt_field(const uint32_t *words, fdt_word word) {
  const uint32_t value = words[word];
  return (value >> 24) | ((value >> 8) & 0xff00) | ((value << 8) & 0xff0000) | (value << 24);
}

// A tagged parameter list starts with ATAG_CORE, two words long or five.
constexpr uint32_t atag_core = 0x54410001;

inline bool atags_start(const uint32_t *words) {
  return (words[0] == 2 || words[0] == 5) && words[1] == atag_core;
}

#endif
