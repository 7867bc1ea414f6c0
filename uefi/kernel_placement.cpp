/*
 * Finds a place for the unpacked kernel by allocating 34 MiB, choosing a 2 MiB-aligned base for
 * that block and returning the pages around the chosen window to the firmware. The size check
 * comes first, so a refusal leaves nothing to undo. The allocation is the last step that reports
 * failure, and the outputs are stored after it.
 */
#include "uefi/kernel_placement.h"

#include "boot/boot_layout.h"
#include "uefi/firmware.h"
#include "uefi/log.h"
#include "uefi/page_allocation.h"

// Little-endian, at any alignment: it follows the payload directly.
extern "C" const uint8_t decompressed_size_word[4];

namespace {

constexpr uint32_t kernel_base_alignment = 0x200000;
// The block holds a window at any 2 MiB boundary it may round to.
constexpr uint32_t placement_block_size = kernel_window_size + kernel_base_alignment;
// The window opens kernel_window_offset above the base but the kernel starts at
// KERNEL_TEXT_OFFSET, so the gap between them is taken off.
constexpr uint32_t room_for_kernel =
    kernel_window_size - (KERNEL_TEXT_OFFSET - kernel_window_offset);

// 64-bit ends: a block may end exactly at 4 GiB.
void free_range(uint64_t start, uint64_t end) {
  if (end > start) {
    boot_services()->free_pages(start, static_cast<uint32_t>((end - start) / efi_page_size));
  }
}

// The size of the unpacked kernel, from the word that follows the payload.
uint32_t unpacked_kernel_size() {
  // The top byte is cast because the bytes promote to int, where 0x80 or more shifted left by 24
  // would not fit.
  return decompressed_size_word[0] | decompressed_size_word[1] << 8 |
         decompressed_size_word[2] << 16 | static_cast<uint32_t>(decompressed_size_word[3]) << 24;
}

}  // namespace

efi_status place_kernel_image(uint32_t *kernel_destination, uint32_t *kernel_alloc_size,
                              uint32_t *reserve_addr, uint32_t *reserve_size,
                              efi_loaded_image_protocol *, efi_handle) {
  uint32_t kernel_size = unpacked_kernel_size();
  if (kernel_size > room_for_kernel) {
    log_printf(LOG_LEVEL_ERROR
               "ERROR: The kernel unpacks to %u bytes, more than the %u bytes of its window.\n",
               kernel_size, room_for_kernel);
    return efi_load_error;
  }

  uint32_t alloc;
  efi_status status = allocate_pages_first_fit(placement_block_size, efi_page_size, &alloc, 0);
  if (status != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }
  uint32_t kernel_base = alloc & ~(kernel_base_alignment - 1);
  // With alloc 0x40002000 the base stays 0x40000000, since its window at 0x40003000 lies inside
  // the block. With 0x40004000 that window would start too low, so the base becomes 0x40200000 and
  // the window ends at 0x42203000, one page before the block does.
  if (alloc - kernel_base > kernel_window_offset) {
    kernel_base += kernel_base_alignment;
    log_printf(LOG_LEVEL_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
               alloc, kernel_base);
  }
  uint32_t window = kernel_base + kernel_window_offset;
  free_range(alloc, window);
  free_range(uint64_t{window} + kernel_window_size, uint64_t{alloc} + placement_block_size);

  *reserve_addr = window;
  *reserve_size = kernel_window_size;
  *kernel_destination = kernel_base + KERNEL_TEXT_OFFSET;
  *kernel_alloc_size = 0;
  log_printf(LOG_LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
             *kernel_destination, window);
  return efi_success;
}
