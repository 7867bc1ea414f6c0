// The checks every device tree from outside passes before anything reads
// it: on the boot-loader road (the boot loader's tree) and on the UEFI
// road (the firmware's tree, a "dtb=" file).
#ifndef VARKO_BOOT_TREE_CHECK_H
#define VARKO_BOOT_TREE_CHECK_H

// libfdt's header check, and what it leaves to its caller: the structure
// block on a 4-byte boundary and the reservation block on an 8-byte one
// (libfdt reads them with whole-word loads, which fault with the MMU off
// or read rotated words on old cores), and a reservation block that ends,
// terminating entry included, inside the tree (libfdt sizes it from its
// entry count). Reads nothing but the header and the reservation block;
// runs before the image rebases its global-offset table.
bool tree_header_sound(const void *tree);

#endif
