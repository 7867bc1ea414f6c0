// Copying an image to a new place in firmware pages.
#ifndef VARKO_UEFI_IMAGE_RELOCATION_H
#define VARKO_UEFI_IMAGE_RELOCATION_H

#include "uefi/efi/types.h"

// Copies image_size bytes from *image_address into alloc_size bytes of new
// EfiLoaderData pages, at preferred when the firmware gives that address,
// else at the first fit at or above lowest with the given alignment, and
// replaces *image_address with the new place. The old image stays where
// it is, allocated. Arguments that make no sense (no address, an empty
// image, an image larger than the allocation, an allocation beyond what
// 32-bit page counts can hold) are EFI_INVALID_PARAMETER.
efi_status relocate_image(uint32_t *image_address, uint32_t image_size, uint32_t alloc_size,
                          uint32_t preferred, uint32_t alignment, uint32_t lowest);

#endif
