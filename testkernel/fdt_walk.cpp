#include "testkernel/fdt_walk.h"

#include "testkernel/fdt_header.h"
#include "testkernel/uefi_tables.h"

namespace {

constexpr uint32_t fdt_begin_node = 1;
constexpr uint32_t fdt_end_node = 2;
constexpr uint32_t fdt_prop = 3;
constexpr uint32_t fdt_nop = 4;

uint32_t aligned_to_token(uint32_t address) {
  return (address + 3) & ~3u;
}

}  // namespace

bool same_text(const char *a, const char *b) {
  for (; *a != '\0' || *b != '\0'; ++a, ++b) {
    if (*a != *b) {
      return false;
    }
  }
  return true;
}

void walk_fdt(uint32_t tree, const fdt_walk_visitor &visitor) {
  const auto *header = reinterpret_cast<const uint32_t *>(tree);
  const uint32_t structure = tree + fdt_field(header, fdt_word_off_dt_struct);
  const uint32_t strings = tree + fdt_field(header, fdt_word_off_dt_strings);
  const uint32_t structure_end = structure + fdt_field(header, fdt_word_size_dt_struct);
  unsigned depth = 0;
  for (uint32_t p = structure; p < structure_end;) {
    const uint32_t token = big_endian_at(p);
    p += 4;
    if (token == fdt_begin_node) {
      const char *name = reinterpret_cast<const char *>(p);
      visitor.begin_node(visitor.context, ++depth, name);
      while (*reinterpret_cast<const char *>(p++) != '\0') {
      }
      p = aligned_to_token(p);
    } else if (token == fdt_end_node && depth > 0) {
      visitor.end_node(visitor.context, depth--);
    } else if (token == fdt_prop) {
      const uint32_t length = big_endian_at(p);
      if (p + 8 > structure_end || length > structure_end - (p + 8)) {
        break;  // a length that runs past the block, or wraps the walk back
      }
      const char *name = reinterpret_cast<const char *>(strings + big_endian_at(p + 4));
      visitor.property(visitor.context, depth, name, p + 8, length);
      p = aligned_to_token(p + 8 + length);
    } else if (token != fdt_nop) {
      break;  // the end token, or one no tree may hold
    }
  }
}
