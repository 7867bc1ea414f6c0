// resolve_memory_start over the table of compiled trees, over broken and
// foreign blocks, and the cell reader it is built on.
#include "boot/memory_start.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "libfdt.h"
#include "memory_start_trees.h"
#include "tests/unit/hostile_trees.h"

// The one pass over the nodes is the check's run time: every node step,
// its own and libfdt's path lookups', is counted here (linked with
// --wrap=fdt_next_node).
namespace {
unsigned node_steps;
}
extern "C" int __real_fdt_next_node(const void *fdt, int offset, int *depth);
extern "C" int __wrap_fdt_next_node(const void *fdt, int offset, int *depth) {
  ++node_steps;
  return __real_fdt_next_node(fdt, offset, depth);
}

// libfdt's string-list lookups stop the system through this; the check
// must never get there.
extern "C" void report_buffer_overflow(const char *routine) {
  ADD_FAILURE() << "buffer overflow reported by " << routine;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const compiled_tree &tree, std::ostream *out) {
  *out << tree.name;
}

namespace {

constexpr uint32_t guess = 0x40000000;
// A walk that never ends (cell counts of 0 would do that) is ended by the
// alarm's default action, under the name of the case that ran.
constexpr unsigned hang_limit_seconds = 10;

unsigned count_nodes(const void *tree) {
  unsigned nodes = 0;
  for (int node = __real_fdt_next_node(tree, -1, nullptr); node >= 0;
       node = __real_fdt_next_node(tree, node, nullptr)) {
    ++nodes;
  }
  return nodes;
}

class compiled_tree_case : public testing::TestWithParam<compiled_tree> {};

TEST_P(compiled_tree_case, gives_expected_memory_start_in_one_pass) {
  const compiled_tree &tree = GetParam();
  ASSERT_EQ(fdt_check_header(tree.blob), 0);
  const unsigned nodes = count_nodes(tree.blob);
  node_steps = 0;
  alarm(hang_limit_seconds);
  EXPECT_EQ(resolve_memory_start(tree.guess, tree.blob), tree.expect)
      << std::hex << "guess 0x" << tree.guess;
  alarm(0);
  // One walk over all nodes, plus the lookups of "/" and "/chosen", each at
  // most one more walk: linear in the tree, whatever it holds.
  EXPECT_LE(node_steps, 3 * (nodes + 1));
}

INSTANTIATE_TEST_SUITE_P(trees, compiled_tree_case, testing::ValuesIn(compiled_trees),
                         [](const testing::TestParamInfo<compiled_tree> &info) {
                           return std::string(info.param.name);
                         });

const compiled_tree &find_tree(const char *name) {
  for (const compiled_tree &tree : compiled_trees) {
    if (strcmp(tree.name, name) == 0) {
      return tree;
    }
  }
  ADD_FAILURE() << "no tree " << name;
  return compiled_trees[0];
}

// A copy of a table tree whose answer is not the guess, on an 8-byte
// boundary, for header damage.
struct tree_copy {
  std::vector<uint64_t> storage;

  explicit tree_copy(const compiled_tree &tree) : storage((tree.size + 7) / 8 + 1) {
    memcpy(storage.data(), tree.blob, tree.size);
  }
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(storage.data()); }
  void set_header_word(unsigned index, uint32_t value) {
    uint8_t *word = bytes() + 4 * index;
    word[0] = uint8_t(value >> 24);
    word[1] = uint8_t(value >> 16);
    word[2] = uint8_t(value >> 8);
    word[3] = uint8_t(value);
  }
};

const compiled_tree &moving_tree() {
  return find_tree("guess_outside_bank");
}

TEST(memory_start, moving_tree_moves_the_start_when_undamaged) {
  tree_copy copy(moving_tree());
  EXPECT_EQ(resolve_memory_start(guess, copy.bytes()), moving_tree().expect);
  ASSERT_NE(moving_tree().expect, guess);
}

TEST(memory_start, no_tree_gives_guess) {
  EXPECT_EQ(resolve_memory_start(guess, nullptr), guess);
}

TEST(memory_start, tagged_list_gives_guess) {
  // ATAG_CORE (5 words), ATAG_MEM at 0x60000000, ATAG_NONE.
  alignas(8) const uint32_t tags[] = {5, 0x54410001, 1, 4096, 0, 4, 0x54410002,
                                      0x1000000, 0x60000000, 0, 0};
  EXPECT_EQ(resolve_memory_start(guess, tags), guess);
}

// Header fields, by word: what fdt_check_header must turn away.
struct header_damage {
  const char *what;
  unsigned word;
  uint32_t value;
};

constexpr unsigned word_magic = 0, word_totalsize = 1, word_off_struct = 2,
                   word_off_strings = 3, word_off_rsvmap = 4, word_version = 5,
                   word_last_comp_version = 6, word_size_strings = 8, word_size_struct = 9;

void PrintTo(const header_damage &damage, std::ostream *out) {
  *out << damage.what;
}

class damaged_header : public testing::TestWithParam<header_damage> {};

TEST_P(damaged_header, gives_guess) {
  tree_copy copy(moving_tree());
  copy.set_header_word(GetParam().word, GetParam().value);
  EXPECT_EQ(resolve_memory_start(guess, copy.bytes()), guess);
}

INSTANTIATE_TEST_SUITE_P(
    headers, damaged_header,
    testing::Values(header_damage{"magic", word_magic, 0xd00dfeee},
                    header_damage{"totalsize_below_header", word_totalsize, 16},
                    header_damage{"totalsize_cuts_struct_block", word_totalsize, 0x50},
                    header_damage{"struct_block_past_end", word_off_struct, 0x10000},
                    header_damage{"struct_size_past_end", word_size_struct, 0x10000},
                    header_damage{"strings_block_past_end", word_off_strings, 0x10000},
                    header_damage{"strings_size_past_end", word_size_strings, 0x10000},
                    header_damage{"rsvmap_past_end", word_off_rsvmap, 0x10000},
                    header_damage{"version_too_old", word_version, 1},
                    header_damage{"last_compatible_too_new", word_last_comp_version, 18}),
    [](const testing::TestParamInfo<header_damage> &info) {
      return std::string(info.param.what);
    });

TEST(memory_start, tree_off_an_8_byte_boundary_gives_guess) {
  const compiled_tree &tree = moving_tree();
  std::vector<uint64_t> storage(tree.size / 8 + 2);
  uint8_t *shifted = reinterpret_cast<uint8_t *>(storage.data()) + 4;
  memcpy(shifted, tree.blob, tree.size);
  EXPECT_EQ(resolve_memory_start(guess, shifted), guess);
}

// A header that claims more bytes than remain below 4 GiB: its offsets
// would wrap around the address space. (The last pages of the address
// space belong to qemu-arm; the one below them is the highest we can get.)
TEST(memory_start, tree_reaching_past_4gib_gives_guess) {
  constexpr uintptr_t page = 0x1000;
  constexpr uintptr_t high_page = 0xfffef000;
  const compiled_tree &tree = moving_tree();
  ASSERT_LE(tree.size, page);
  void *mapped = mmap(reinterpret_cast<void *>(high_page), page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapped != reinterpret_cast<void *>(high_page)) {
    GTEST_SKIP() << "no page can be mapped near the top of the address space";
  }
  auto *near_top = static_cast<uint8_t *>(mapped);
  memcpy(near_top, tree.blob, tree.size);
  EXPECT_EQ(resolve_memory_start(guess, near_top), tree.expect);
  tree_copy header(tree);
  header.set_header_word(word_totalsize, 0x20000);
  memcpy(near_top, header.bytes(), 8);
  EXPECT_EQ(resolve_memory_start(guess, near_top), guess);
  munmap(mapped, page);
}

// Trees that pass the library's header check and still once hung the boot
// or faulted with the MMU off: each must give its answer, at once. A block
// moved by a multiple of its alignment is still read.
struct hostile_case {
  const char *what;
  std::vector<uint8_t> tree;
  uint32_t expect;
};

void PrintTo(const hostile_case &hostile, std::ostream *out) {
  *out << hostile.what;
}

class hostile_tree : public testing::TestWithParam<hostile_case> {};

TEST_P(hostile_tree, gives_its_answer_without_hanging) {
  aligned_copy copy(GetParam().tree);
  alarm(hang_limit_seconds);
  EXPECT_EQ(resolve_memory_start(guess, copy.data()), GetParam().expect) << std::hex << guess;
  alarm(0);
}

std::vector<uint8_t> moved_block(unsigned offset_word, uint32_t pad) {
  return with_bytes_before_block(moving_tree().blob, moving_tree().size, offset_word, pad);
}

INSTANTIATE_TEST_SUITE_P(
    trees, hostile_tree,
    testing::Values(
        hostile_case{"property_length_wraps_to_its_own_tag",
                     {std::begin(looping_property_tree), std::end(looping_property_tree)},
                     guess},
        hostile_case{"reservations_run_past_the_end",
                     {std::begin(reservations_past_end_tree), std::end(reservations_past_end_tree)},
                     guess},
        hostile_case{"struct_block_one_byte_off", moved_block(tree_word_off_dt_struct, 1), guess},
        hostile_case{"struct_block_two_bytes_off", moved_block(tree_word_off_dt_struct, 2), guess},
        hostile_case{"struct_block_moved_by_a_word", moved_block(tree_word_off_dt_struct, 4),
                     moving_tree().expect},
        hostile_case{"reservations_off_an_8_byte_boundary",
                     moved_block(tree_word_off_mem_rsvmap, 4), guess},
        hostile_case{"reservations_moved_by_8_bytes", moved_block(tree_word_off_mem_rsvmap, 8),
                     moving_tree().expect}),
    [](const testing::TestParamInfo<hostile_case> &info) {
      return std::string(info.param.what);
    });

struct cells_case {
  const char *what;
  uint32_t count;
  uint64_t expect;
};

void PrintTo(const cells_case &cells, std::ostream *out) {
  *out << cells.what;
}

class read_cells : public testing::TestWithParam<cells_case> {};

TEST_P(read_cells, reads_big_endian_cells_at_any_alignment) {
  const uint8_t cells[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44};
  alignas(4) uint8_t unaligned[sizeof cells + 1];
  memcpy(unaligned + 1, cells, sizeof cells);
  EXPECT_EQ(read_cells_value(cells, GetParam().count), GetParam().expect);
  EXPECT_EQ(read_cells_value(unaligned + 1, GetParam().count), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(counts, read_cells,
                         testing::Values(cells_case{"zero", 0, 0x12345678},
                                         cells_case{"one", 1, 0x12345678},
                                         cells_case{"two", 2, 0x123456789abcdef0},
                                         cells_case{"three", 3, 0x123456789abcdef0}),
                         [](const testing::TestParamInfo<cells_case> &info) {
                           return std::string(info.param.what);
                         });

}  // namespace
