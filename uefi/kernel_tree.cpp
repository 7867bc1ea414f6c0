#include "uefi/kernel_tree.h"

#include <libfdt.h>

#include "boot/string_routines.h"
#include "boot/tree_check.h"
#include "uefi/config_table.h"
#include "uefi/efi/config_tables.h"
#include "uefi/file_loading.h"
#include "uefi/firmware.h"
#include "uefi/log.h"
#include "uefi/page_allocation.h"
#include "uefi/runtime_map.h"
#include "uefi/secure_boot.h"

namespace {

constexpr char16 dtb_option[] = u"dtb=";
// In bytes, not characters, and without the terminator: 8 for the four UTF-16 units.
constexpr int32_t dtb_option_size = sizeof(dtb_option) - sizeof(char16);
constexpr char dtb_option_text[] = "dtb=";
constexpr uint32_t no_limit = 0xFFFFFFFF;
constexpr uint32_t empty_tree_cells = 2;

constexpr char chosen_path[] = "/chosen";
constexpr char system_table_property[] = "varko,uefi-system-table";
constexpr char mmap_start_property[] = "varko,uefi-mmap-start";
constexpr char mmap_size_property[] = "varko,uefi-mmap-size";
constexpr char mmap_desc_size_property[] = "varko,uefi-mmap-desc-size";
constexpr char mmap_desc_ver_property[] = "varko,uefi-mmap-desc-ver";

// Written at construction and overwritten in place once the final map is
// known: the same lengths keep the packed tree's layout.
constexpr uint64_t placeholder_64 = ~0ull;
constexpr uint32_t placeholder_32 = ~0u;

// Narrows to 32 bits, which keeps the whole address as long as the object lies below 4 GiB. A null
// pointer gives 0, the value that means no source.
uint32_t address_of(const void *p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Stores the value big-endian, as device trees require, and creates the property or resizes an
// existing one. This needs free space in the tree, so it belongs before fdt_pack.
bool set_u32(void *tree, int node, const char *name, uint32_t value) {
  fdt32_t cell = cpu_to_fdt32(value);
  return fdt_setprop(tree, node, name, &cell, sizeof(cell)) == 0;
}

bool set_u64(void *tree, int node, const char *name, uint64_t value) {
  fdt64_t cell = cpu_to_fdt64(value);
  return fdt_setprop(tree, node, name, &cell, sizeof(cell)) == 0;
}

// Succeeds only when the property exists with exactly this length; nothing in the tree moves.
bool overwrite_u32(void *tree, int node, const char *name, uint32_t value) {
  fdt32_t cell = cpu_to_fdt32(value);
  return fdt_setprop_inplace(tree, node, name, &cell, sizeof(cell)) == 0;
}

bool overwrite_u64(void *tree, int node, const char *name, uint64_t value) {
  fdt64_t cell = cpu_to_fdt64(value);
  return fdt_setprop_inplace(tree, node, name, &cell, sizeof(cell)) == 0;
}

bool open_source_into(void *tree, const tree_source &source) {
  const void *blob = reinterpret_cast<const void *>(source.address);
  // A file shorter than its header claims is refused before the blocks
  // are looked at: the header may place them past the file's pages.
  if (fdt_check_header(blob) == 0 && source.size != 0 && source.size < fdt_totalsize(blob)) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
    return false;
  }
  if (!tree_header_sound(blob)) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Device Tree header not valid!\n");
    return false;
  }
  return fdt_open_into(blob, tree, kernel_tree_size) == 0;
}

// A root with two-cell addresses and sizes, as a kernel expects of a tree
// that describes nothing else.
bool create_empty_tree(void *tree) {
  if (fdt_create_empty_tree(tree, kernel_tree_size) != 0) {
    return false;
  }
  int root = fdt_path_offset(tree, "/");
  set_u32(tree, root, "#address-cells", empty_tree_cells);
  set_u32(tree, root, "#size-cells", empty_tree_cells);
  return true;
}

// The kernel reserves its memory from the UEFI memory map, not from the
// firmware's reservation block.
void empty_reservation_map(void *tree) {
  // Runs from the last entry down, because deleting one shifts the later ones: going upwards would
  // skip the entry that moves into the freed index.
  for (int n = fdt_num_mem_rsv(tree) - 1; n >= 0; --n) {
    fdt_del_mem_rsv(tree, n);
  }
}

// The root node is at offset 0. A negative result is a libfdt error, for instance no space for the
// new node, and is left to the caller to test.
int find_or_add_chosen(void *tree) {
  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  return chosen >= 0 ? chosen : fdt_add_subnode(tree, 0, "chosen");
}

// The chosen offset stays valid through all these calls, since adding properties to a node moves
// what follows its start and not the start itself.
bool write_chosen(void *tree, int chosen, const char *command_line) {
  // The stored length includes the terminator. With a null or empty command line, a bootargs
  // property that came with the source tree stays as it was.
  if (command_line != nullptr && strlen(command_line) != 0 &&
      fdt_setprop(tree, chosen, "bootargs", command_line, strlen(command_line) + 1) != 0) {
    return false;
  }
  return set_u64(tree, chosen, system_table_property, address_of(system_table)) &&
         set_u64(tree, chosen, mmap_start_property, placeholder_64) &&
         set_u32(tree, chosen, mmap_size_property, placeholder_32) &&
         set_u32(tree, chosen, mmap_desc_size_property, placeholder_32) &&
         set_u32(tree, chosen, mmap_desc_ver_property, placeholder_32);
}

// The order matters: the tree needs its spare space while entries and properties are edited, and
// gives it up at the end.
bool construct_tree(void *tree, const tree_source &source, const char *command_line) {
  bool opened = source.address != 0 ? open_source_into(tree, source) : create_empty_tree(tree);
  if (!opened) {
    return false;
  }
  empty_reservation_map(tree);
  int chosen = find_or_add_chosen(tree);
  if (chosen < 0 || !write_chosen(tree, chosen, command_line)) {
    return false;
  }
  // Shrinks the tree to its contents, so a later edit that needs more room would fail. The
  // allocation behind it keeps its full kernel_tree_size.
  fdt_pack(tree);
  return true;
}

}  // namespace

const void *get_config_table_fdt(uint32_t *size) {
  const void *tree = find_config_table(efi_dtb_table_guid);
  if (tree == nullptr) {
    return nullptr;
  }
  if (!tree_header_sound(tree)) {
    log_printf(LOG_LEVEL_ERROR
               "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_totalsize(tree);
  return tree;
}

// Leaves from_file set only when a file was loaded, which tells the caller whether the tree's
// memory has to be given back.
efi_status choose_tree_source(efi_loaded_image_protocol *image, const char *command_line,
                              tree_source *source) {
  *source = tree_source{0, 0, false};
  // An unknown state takes the other branch together with an enabled one, so a file is read only
  // after a definite answer that Secure Boot is off.
  if (query_secure_boot_state() == secure_boot_disabled) {
    efi_status status =
        load_files_from_command_line(image, dtb_option, dtb_option_size, no_limit, no_limit,
                                     &source->address, &source->size);
    // efi_not_ready is not an error here: the choice goes on to the firmware's table. Other
    // failures stop the boot path instead of quietly using a different tree from the one asked
    // for.
    if (status != efi_success && status != efi_not_ready) {
      log_printf(LOG_LEVEL_ERROR "ERROR: Failed to load device tree!\n");
      return efi_load_error;
    }
    source->from_file = status == efi_success;
  } else if (command_line != nullptr && strstr(command_line, dtb_option_text) != nullptr) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Ignoring DTB from command line.\n");
  }

  if (source->from_file) {
    log_printf(LOG_LEVEL_INFO "Using DTB from command line\n");
  } else {
    const void *tree = get_config_table_fdt(&source->size);
    // A null tree turns into address 0, which build_kernel_tree takes as the request for an empty
    // tree.
    source->address = address_of(tree);
    log_printf(tree != nullptr ? LOG_LEVEL_INFO "Using DTB from configuration table\n"
                               : LOG_LEVEL_INFO "Generating empty DTB\n");
  }
  log_printf(LOG_LEVEL_INFO "Exiting boot services...\n");
  return efi_success;
}

// *out is written only on success. The address is below 4 GiB, so it survives the narrowing in
// address_of.
efi_status build_kernel_tree(const tree_source &source, const char *command_line, void **out) {
  uint32_t address;
  if (allocate_pages_below(kernel_tree_size, &address, no_limit) != efi_success) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    return efi_load_error;
  }
  void *tree = reinterpret_cast<void *>(address);
  if (!construct_tree(tree, source, command_line)) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Unable to construct new device tree.\n");
    free_pages_for_size(kernel_tree_size, address);
    return efi_load_error;
  }
  *out = tree;
  return efi_success;
}

// Runs again for each map it is given, which works because overwriting leaves the property lengths
// as they were.
efi_status store_memory_map_in_tree(memory_map_buffer *map, exit_context *context) {
  context->boot_map = map;
  // Comes before the tree is touched, as it can fail; runtime_count is filled in for use after the
  // exit.
  efi_status status = assign_runtime_virtual_addresses(
      memory_map_descriptors(map), map->map_size, map->desc_size, context->runtime_map,
      context->runtime_map_size, &context->runtime_count);
  if (status != efi_success) {
    return status;
  }
  void *tree = context->fdt;
  // Looked up afresh, since the offset found during construction was not kept.
  int chosen = fdt_path_offset(tree, chosen_path);
  if (chosen < 0) {
    return efi_load_error;
  }
  // The recorded address is that of the first descriptor, past the block's header. The map block
  // must therefore stay in place until the kernel has read it.
  bool written =
      overwrite_u64(tree, chosen, mmap_start_property,
                    address_of(memory_map_descriptors(map))) &&
      overwrite_u32(tree, chosen, mmap_size_property, map->map_size) &&
      overwrite_u32(tree, chosen, mmap_desc_size_property, map->desc_size) &&
      overwrite_u32(tree, chosen, mmap_desc_ver_property, map->desc_ver);
  return written ? efi_success : efi_load_error;
}
