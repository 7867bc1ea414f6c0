#include "boot/tree_check.h"

#include "libfdt.h"

namespace {

constexpr uint32_t struct_block_alignment = 4;
constexpr uint32_t reservation_block_alignment = 8;

}  // namespace

bool tree_header_sound(const void *tree) {
  return fdt_check_header(tree) == 0 && fdt_off_dt_struct(tree) % struct_block_alignment == 0 &&
         fdt_off_mem_rsvmap(tree) % reservation_block_alignment == 0 &&
         fdt_num_mem_rsv(tree) >= 0;
}
