// Device trees for the tests, made and read with libfdt.
#ifndef VARKO_TESTS_UEFI_FDT_FIXTURES_H
#define VARKO_TESTS_UEFI_FDT_FIXTURES_H

#include <libfdt.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A packed tree: an empty one in a buffer of room bytes, changed by build.
inline std::vector<uint8_t> make_tree(const std::function<void(void *tree)> &build,
                                      uint32_t room = 0x10000) {
  std::vector<uint8_t> bytes(room);
  fdt_create_empty_tree(bytes.data(), static_cast<int>(room));
  build(bytes.data());
  fdt_pack(bytes.data());
  bytes.resize(fdt_totalsize(bytes.data()));
  return bytes;
}

// A board's tree as firmware passes it: cells, a memory node, a /chosen with
// a command line of its own, and reservations.
inline std::vector<uint8_t> board_tree(const char *bootargs = nullptr,
                                       uint32_t reservations = 0) {
  return make_tree([=](void *tree) {
    fdt_setprop_u32(tree, 0, "#address-cells", 1);
    fdt_setprop_u32(tree, 0, "#size-cells", 1);
    fdt_setprop_string(tree, 0, "compatible", "varko,test-board");
    int memory = fdt_add_subnode(tree, 0, "memory@40000000");
    fdt_setprop_string(tree, memory, "device_type", "memory");
    const fdt32_t reg[] = {cpu_to_fdt32(0x40000000), cpu_to_fdt32(0x40000000)};
    fdt_setprop(tree, memory, "reg", reg, sizeof(reg));
    if (bootargs != nullptr) {
      int chosen = fdt_add_subnode(tree, 0, "chosen");
      fdt_setprop_string(tree, chosen, "bootargs", bootargs);
      fdt_setprop_string(tree, chosen, "stdout-path", "/pl011@9000000");
    }
    for (uint32_t i = 0; i < reservations; ++i) {
      fdt_add_mem_rsv(tree, 0x48000000 + i * 0x100000, 0x1000);
    }
  });
}

// A tree with a property of 2 MiB: it cannot be opened into the kernel's.
inline std::vector<uint8_t> larger_than_a_kernel_tree() {
  return make_tree(
      [](void *tree) {
        void *value;
        fdt_setprop_placeholder(tree, 0, "blob", 0x200000, &value);
        memset(value, 0x42, 0x200000);
      },
      0x300000);
}

inline std::optional<std::string> string_property(const void *tree, const char *path,
                                                  const char *name) {
  int node = fdt_path_offset(tree, path);
  int length = 0;
  const void *value = node >= 0 ? fdt_getprop(tree, node, name, &length) : nullptr;
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(static_cast<const char *>(value), length);
}

// A property's value as a big-endian number of its own length (4 or 8
// bytes); nullopt when absent or of another length.
inline std::optional<uint64_t> number_property(const void *tree, const char *path,
                                               const char *name, int length) {
  int node = fdt_path_offset(tree, path);
  int actual = 0;
  const auto *value =
      node >= 0 ? static_cast<const uint8_t *>(fdt_getprop(tree, node, name, &actual)) : nullptr;
  if (value == nullptr || actual != length) {
    return std::nullopt;
  }
  uint64_t number = 0;
  for (int i = 0; i < length; ++i) {
    number = number << 8 | value[i];
  }
  return number;
}

#endif
