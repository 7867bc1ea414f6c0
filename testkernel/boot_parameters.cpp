#include "testkernel/facts.h"
#include "testkernel/fdt_header.h"
#include "testkernel/report.h"

namespace {

constexpr uint32_t fdt_oldest_readable_version = 16;
constexpr uint32_t fdt_newest_version = 17;
// Far larger than any tree a boot loader passes; a bigger size is garbage.
constexpr uint32_t fdt_size_limit = 0x2000000;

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
