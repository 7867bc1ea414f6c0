#include "testkernel/facts.h"
#include "testkernel/report.h"

namespace {

constexpr uint32_t fdt_magic = 0xd00dfeed;
constexpr uint32_t fdt_header_size = 40;
constexpr uint32_t fdt_oldest_readable_version = 16;
constexpr uint32_t fdt_newest_version = 17;
// Far larger than any tree a boot loader passes; a bigger size is garbage.
constexpr uint32_t fdt_size_limit = 0x2000000;
constexpr uint32_t atag_core = 0x54410001;

// Header words of a flattened device tree, big-endian, in file order.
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
static_assert(fdt_header_words * 4 == fdt_header_size);

uint32_t big_endian(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xff00) | ((value << 8) & 0xff0000) | (value << 24);
}

uint32_t fdt_field(const uint32_t *words, fdt_word word) {
  return big_endian(words[word]);
}

bool block_inside(uint32_t offset, uint32_t size, uint32_t total) {
  return offset <= total && size <= total - offset;
}

// The header's own consistency: what a kernel checks before it trusts a tree.
bool fdt_header_sane(const uint32_t *words) {
  const uint32_t total = fdt_field(words, fdt_word_totalsize);
  const uint32_t rsvmap = fdt_field(words, fdt_word_off_mem_rsvmap);
  return total >= fdt_header_size && total <= fdt_size_limit &&
         fdt_field(words, fdt_word_version) >= fdt_oldest_readable_version &&
         fdt_field(words, fdt_word_last_comp_version) <= fdt_newest_version &&
         (rsvmap & 7) == 0 && rsvmap >= fdt_header_size && rsvmap < total &&
         block_inside(fdt_field(words, fdt_word_off_dt_struct),
                      fdt_field(words, fdt_word_size_dt_struct), total) &&
         block_inside(fdt_field(words, fdt_word_off_dt_strings),
                      fdt_field(words, fdt_word_size_dt_strings), total);
}

// A tagged list starts with ATAG_CORE, two words long or five.
bool atags_start(const uint32_t *words) {
  return (words[0] == 2 || words[0] == 5) && words[1] == atag_core;
}

}  // namespace

bool report_boot_parameters(const entry_state &state) {
  const uint32_t address = state.r2;
  if (address == 0) {
    report_text("tree", "none");
    return true;
  }
  // Trees are 8-byte aligned and tagged lists word aligned; with the MMU
  // off an unaligned word read would fault before anything is reported.
  const auto *words = reinterpret_cast<const uint32_t *>(address);
  if ((address & 3) != 0) {
    report_text("tree", "bad");
  } else if (fdt_field(words, fdt_word_magic) == fdt_magic) {
    const bool sane = fdt_header_sane(words);
    report_text("tree", sane ? "fdt" : "bad");
    if (sane) {
      report_hex("tree_size", fdt_field(words, fdt_word_totalsize));
    }
  } else if (atags_start(words)) {
    report_text("tree", "atags");
  } else {
    report_text("tree", "bad");
  }
  return true;
}
