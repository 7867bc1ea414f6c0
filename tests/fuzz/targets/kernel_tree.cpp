// The kernel's device tree built from a tree that comes from outside: the
// firmware's configuration table or a "dtb=" file, on the fake firmware,
// then the final memory map written into it in place.
//
// Input: one byte of how the tree arrives (bit 0: a file, else the
// firmware's table; bit 1: an empty command line), then the tree.
#include <libfdt.h>

#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/efi/config_tables.h"
#include "uefi/kernel_tree.h"

namespace {

constexpr uint32_t arena_size = 8u << 20;
constexpr uint32_t fdt_header_size = 40;
constexpr uint32_t descriptors = 3;
constexpr uint32_t descriptor_size = 48;

// A file lies in pages of its own: the header check may look at a whole
// header even of a shorter file, nothing may look past the file otherwise.
std::vector<uint8_t> file_bytes(const fuzz_input &input) {
  std::vector<uint8_t> bytes(input.data, input.data + input.size);
  if (bytes.size() < fdt_header_size) {
    bytes.resize(fdt_header_size);
  }
  return bytes;
}

void expect_property(const void *tree, int chosen, const char *name, int length) {
  int actual = 0;
  fuzz_expect(fdt_getprop(tree, chosen, name, &actual) != nullptr && actual == length,
              "a /chosen property of the loader missing or of the wrong length");
}

// What the kernel is handed: a tree inside its buffer, with the loader's
// values in /chosen.
void check_kernel_tree(void *tree) {
  fuzz_expect(fdt_check_header(tree) == 0, "the kernel's tree has a bad header");
  fuzz_expect(fdt_totalsize(tree) <= kernel_tree_size, "the kernel's tree outgrew its buffer");
  std::vector<uint64_t> map_storage((sizeof(memory_map_buffer) + descriptors * descriptor_size) / 8 + 1);
  auto *map = reinterpret_cast<memory_map_buffer *>(map_storage.data());
  *map = {descriptors * descriptor_size, descriptor_size, 1, 7, descriptors * descriptor_size, 0};
  exit_context context{};
  context.fdt = tree;
  fuzz_expect(store_memory_map_in_tree(map, &context) == efi_success,
              "the final memory map does not fit the placeholders");
  int chosen = fdt_path_offset(tree, "/chosen");
  fuzz_expect(chosen >= 0, "the kernel's tree has no /chosen");
  expect_property(tree, chosen, "varko,uefi-system-table", 8);
  expect_property(tree, chosen, "varko,uefi-mmap-start", 8);
  expect_property(tree, chosen, "varko,uefi-mmap-size", 4);
  expect_property(tree, chosen, "varko,uefi-mmap-desc-size", 4);
  expect_property(tree, chosen, "varko,uefi-mmap-desc-ver", 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  const uint8_t how = input.byte();
  const bool from_file = how & 1;
  const char *command_line = how & 2 ? "" : "console=ttyAMA0 root=/dev/vda";
  reset_loader_globals();
  option_novamap = 1;
  fake::firmware fw(arena_size);

  tree_source source{};
  std::vector<uint8_t> file;
  placed_tree table(nullptr, 0);
  if (from_file) {
    file = file_bytes(input);
    source = {uint32_t(reinterpret_cast<uintptr_t>(file.data())), uint32_t(input.size), true};
  } else {
    table = placed_tree(input.data, input.size);
    if (table.tree == nullptr) {
      return -1;
    }
    fw.add_config_table(efi_dtb_table_guid, table.tree);
    fuzz_expect(choose_tree_source(&fw.loaded_image, command_line, &source) == efi_success,
                "no file was named, and still the choice failed");
  }
  void *tree = nullptr;
  if (build_kernel_tree(source, command_line, &tree) == efi_success) {
    check_kernel_tree(tree);
  } else {
    fuzz_expect(fw.allocated_pages().empty(), "a failed tree kept its pages");
  }
  return 0;
}
