/*
 * Measures the boot parameters at an address so that the RAM fill can spare them; a null or
 * misaligned address, or an unrecognised format, gives an empty range.
 */
#include "testkernel/fdt_header.h"
#include "testloader/loader.h"

namespace {

constexpr uint32_t atag_none = 0;
// A tagged list longer than this has no end tag: stop looking.
constexpr uint32_t atags_walk_limit = 0x10000;

uint32_t atags_end(uint32_t address) {
  uint32_t p = address;
  while (p - address < atags_walk_limit) {
    const auto *tag = reinterpret_cast<const uint32_t *>(p);
    // Sizes count words, so a size of zero would never advance p. The result includes the end
    // tag's own two words.
    if (tag[0] == 0 || tag[1] == atag_none) {
      return p + 8;
    }
    p += tag[0] * 4;
  }
  return p;
}

}  // namespace

filled_range boot_parameters_extent(uint32_t address) {
  const auto *words = reinterpret_cast<const uint32_t *>(address);
  if (address == 0 || (address & 3) != 0) {
    return {address, address};
  }
  if (fdt_field(words, fdt_word_magic) == fdt_magic) {
    return {address, address + fdt_field(words, fdt_word_totalsize)};
  }
  if (atags_start(words)) {
    return {address, atags_end(address)};
  }
  return {address, address};
}
