// Start of RAM for the kernel's placement on the boot-loader road.
//
// This runs with caches and MMU off, on boot_stack, before the entry code
// has rebased the global-offset table: it must reach no global data. Its
// constants are string literals (reached pc-relative), its state lives on
// the stack, and the link checks that nothing it calls goes through the
// GOT. The tree comes from outside and is only read: every doubt falls back
// to the guess.
#include "boot/memory_start.h"

#include <stddef.h>

#include "boot/string_routines.h"
#include "boot/tree_check.h"
#include "libfdt.h"

namespace {

// memory_start is a multiple of this, and the kernel needs one whole block
// of it in RAM at memory_start.
constexpr uint32_t memory_start_granule = 0x200000;
constexpr uint64_t address_space_end = 0x100000000ull;
constexpr uint32_t max_cell_count = 2;
constexpr uint32_t cell_bytes = 4;

struct cell_counts {
  uint32_t address;
  uint32_t size;

  uint32_t entry_bytes() const { return cell_bytes * (address + size); }
};

// One entry of a memory or range property, when it describes memory below
// 4 GiB: [base, end), end computed in 64 bits.
struct memory_range {
  uint32_t base;
  uint64_t end;
};

uint32_t read_cell(const uint8_t *cell) {
  return fdt32_ld(reinterpret_cast<const fdt32_t *>(cell));
}

// False for an entry of size 0 or one that starts above 4 GiB (with two
// address cells the high cell is not 0).
bool decode_entry(const uint8_t *entry, cell_counts cells, memory_range *range) {
  uint64_t size = read_cells_value(entry + cell_bytes * cells.address, cells.size);
  if (size == 0) {
    return false;
  }
  if (cells.address == 2 && read_cell(entry) != 0) {
    return false;
  }
  range->base = read_cell(entry + cell_bytes * (cells.address - 1));
  range->end = range->base + size;
  return true;
}

// The start of the first 2 MiB block that lies wholly inside [start, limit)
// and below 4 GiB, or false when there is none: a region too short to hold
// the kernel's first block gives no candidate, and rounding never wraps.
bool first_whole_block(uint32_t start, uint64_t limit, uint32_t *block) {
  uint64_t aligned = (uint64_t(start) + memory_start_granule - 1) &
                     ~uint64_t(memory_start_granule - 1);
  if (aligned + memory_start_granule > limit || aligned >= address_space_end) {
    return false;
  }
  *block = uint32_t(aligned);
  return true;
}

// The header must be sound and the tree must fit in the address space
// before any walk trusts its offsets.
bool tree_is_usable(const void *tree) {
  if (tree == nullptr || !tree_header_sound(tree)) {
    return false;
  }
  return uint64_t(reinterpret_cast<uintptr_t>(tree)) + fdt_totalsize(tree) <= address_space_end;
}

// Only 1 or 2 cells per number are understood; 0 cells would leave an
// entry without an address or a walk that never advances.
bool counts_are_supported(cell_counts cells) {
  return cells.address != 0 && cells.address <= max_cell_count && cells.size != 0 &&
         cells.size <= max_cell_count;
}

enum class usable_range_state { absent, present, unusable };

// The first entry of /chosen "varko,usable-memory-range". A range of size
// 0 or above 4 GiB makes the whole tree unusable for the check.
usable_range_state read_usable_range(const void *tree, cell_counts cells, memory_range *range) {
  int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) {
    return usable_range_state::absent;
  }
  int length = 0;
  auto *value = static_cast<const uint8_t *>(
      fdt_getprop(tree, chosen, "varko,usable-memory-range", &length));
  if (value == nullptr || length < int(cells.entry_bytes())) {
    return usable_range_state::absent;
  }
  return decode_entry(value, cells, range) ? usable_range_state::present
                                           : usable_range_state::unusable;
}

// device_type must be the string "memory", NUL included, within the
// property's length: a value without its NUL is not read past.
bool is_memory_node(const void *tree, int node) {
  static constexpr char memory_type[] = "memory";
  int length = 0;
  const void *value = fdt_getprop(tree, node, "device_type", &length);
  return value != nullptr && length >= int(sizeof memory_type) &&
         memcmp(value, memory_type, sizeof memory_type) == 0;
}

// The node's "varko,usable-memory", or only when that is absent its "reg".
const uint8_t *memory_property(const void *tree, int node, int *length) {
  const void *value = fdt_getprop(tree, node, "varko,usable-memory", length);
  if (value == nullptr) {
    value = fdt_getprop(tree, node, "reg", length);
  }
  return static_cast<const uint8_t *>(value);
}

// What one bank entry contributes. Without a usable range a bank holding
// the guess ends the search: the guess is confirmed.
struct search_state {
  uint32_t guess;
  bool has_usable_range;
  memory_range usable;
  bool guess_confirmed;
  bool has_candidate;
  uint32_t candidate;
};

void consider_bank(const memory_range &bank, search_state *state) {
  uint32_t start = bank.base;
  uint64_t limit = bank.end;
  if (state->has_usable_range) {
    start = start > state->usable.base ? start : state->usable.base;
    limit = limit < state->usable.end ? limit : state->usable.end;
  } else if (bank.base <= state->guess && uint64_t(state->guess) < bank.end) {
    state->guess_confirmed = true;
    return;
  }
  uint32_t block = 0;
  if (first_whole_block(start, limit, &block) &&
      (!state->has_candidate || block < state->candidate)) {
    state->has_candidate = true;
    state->candidate = block;
  }
}

void consider_memory_node(const void *tree, int node, cell_counts cells, search_state *state) {
  int length = 0;
  const uint8_t *entry = memory_property(tree, node, &length);
  if (entry == nullptr || length < 0) {
    return;
  }
  // A trailing partial entry is ignored.
  for (uint32_t left = uint32_t(length); left >= cells.entry_bytes() && !state->guess_confirmed;
       left -= cells.entry_bytes(), entry += cells.entry_bytes()) {
    memory_range bank;
    if (decode_entry(entry, cells, &bank)) {
      consider_bank(bank, state);
    }
  }
}

}  // namespace

uint64_t read_cells_value(const void *cells, uint32_t count) {
  auto *cell = static_cast<const uint8_t *>(cells);
  if (count >= 2) {
    return uint64_t(read_cell(cell)) << 32 | read_cell(cell + cell_bytes);
  }
  return read_cell(cell);
}

uint32_t get_root_cell_count(const void *tree, const char *name) {
  int root = fdt_path_offset(tree, "/");
  if (root < 0) {
    return 1;
  }
  int length = 0;
  const void *value = fdt_getprop(tree, root, name, &length);
  if (value == nullptr || length < int(cell_bytes)) {
    return 1;
  }
  return read_cell(static_cast<const uint8_t *>(value));
}

extern "C" uint32_t resolve_memory_start(uint32_t guess, const void *tree) {
  if (!tree_is_usable(tree)) {
    return guess;
  }
  cell_counts cells = {get_root_cell_count(tree, "#address-cells"),
                       get_root_cell_count(tree, "#size-cells")};
  if (!counts_are_supported(cells)) {
    return guess;
  }
  search_state state = {};
  state.guess = guess;
  switch (read_usable_range(tree, cells, &state.usable)) {
    case usable_range_state::unusable:
      return guess;
    case usable_range_state::present:
      state.has_usable_range = true;
      break;
    case usable_range_state::absent:
      break;
  }
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0 && !state.guess_confirmed;
       node = fdt_next_node(tree, node, nullptr)) {
    if (is_memory_node(tree, node)) {
      consider_memory_node(tree, node, cells, &state);
    }
  }
  if (state.guess_confirmed || !state.has_candidate) {
    return guess;
  }
  return state.candidate;
}
