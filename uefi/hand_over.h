// The kernel's device tree, the exit from boot services and the hand-over
// to the unpacker.
#ifndef VARKO_UEFI_HAND_OVER_H
#define VARKO_UEFI_HAND_OVER_H

#include "uefi/efi/loaded_image.h"

// Returns only on failure, having given back what it reserved itself.
efi_status build_tree_and_hand_over(efi_handle image_handle, efi_loaded_image_protocol *image,
                                    uint32_t kernel_destination, char *command_line);

// The unpacker's entry for this road (boot/boot_entry.S): unpacks the
// kernel at kernel_destination and enters it with the tree.
extern "C" [[noreturn]] void uefi_handoff_entry(uint32_t kernel_destination, void *tree,
                                                uint32_t tree_size);

#endif
