// The kernel's memory: a 32 MiB window above a 2 MiB-aligned kernel base.
#ifndef VARKO_UEFI_KERNEL_PLACEMENT_H
#define VARKO_UEFI_KERNEL_PLACEMENT_H

#include "uefi/efi/loaded_image.h"

// The window starts this far above the kernel base and holds the page
// table below the kernel and the unpacked kernel.
inline constexpr uint32_t kernel_window_offset = 0x3000;
inline constexpr uint32_t kernel_window_size = 0x2000000;

// Reserves the window; on failure nothing is stored. The kernel goes to
// *kernel_destination; the loader owns *kernel_alloc_size bytes there
// (always 0) and *reserve_size bytes at *reserve_addr (the window). A
// payload that would unpack beyond the window is refused before anything
// is allocated.
efi_status place_kernel_image(uint32_t *kernel_destination, uint32_t *kernel_alloc_size,
                              uint32_t *reserve_addr, uint32_t *reserve_size,
                              efi_loaded_image_protocol *image, efi_handle image_handle);

#endif
