// Device trees that a boot loader or firmware could hand over and that
// broke an earlier build: each passes the header check of the device-tree
// library, and each once hung, faulted or corrupted memory.
#ifndef VARKO_TESTS_UNIT_HOSTILE_TREES_H
#define VARKO_TESTS_UNIT_HOSTILE_TREES_H

#include <cstdint>
#include <cstring>
#include <vector>

// A root node holding one property whose stored length is 0xfffffff4: the
// offset after it wraps back onto the property's own tag, so a tag walk
// that does not check the length never ends.
alignas(8) inline constexpr uint8_t looping_property_tree[86] = {
    0xd0, 0x0d, 0xfe, 0xed, 0x00, 0x00, 0x00, 0x56, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00,
    0x00, 0x54, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x10,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x1c,
    // reservation block: the terminating entry
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // structure block: begin node "", property of length 0xfffffff4, end node, end
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xff, 0xff,
    0xff, 0xf4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09,
    // strings block: "x"
    0x78, 0x00};

// A reservation block whose one entry fills the tree to its end, leaving no
// room for the terminating entry: counting the entries fails, and a size
// computed from that count comes out negative.
alignas(8) inline constexpr uint8_t reservations_past_end_tree[56] = {
    0xd0, 0x0d, 0xfe, 0xed, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00,
    0x00, 0x31, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    // reservation: address 1, size 1, and the tree ends
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};

// Header words, by index, of the offsets that move when bytes are put in.
inline constexpr unsigned tree_word_totalsize = 1, tree_word_off_dt_struct = 2,
                          tree_word_off_dt_strings = 3, tree_word_off_mem_rsvmap = 4;

inline uint32_t tree_header_word(const std::vector<uint8_t> &tree, unsigned index) {
  const uint8_t *w = tree.data() + 4 * index;
  return uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
}

inline void set_tree_header_word(std::vector<uint8_t> &tree, unsigned index, uint32_t value) {
  uint8_t *w = tree.data() + 4 * index;
  w[0] = uint8_t(value >> 24);
  w[1] = uint8_t(value >> 16);
  w[2] = uint8_t(value >> 8);
  w[3] = uint8_t(value);
}

// The tree with pad zero bytes put in front of one of its blocks (the
// header word naming that block's offset): every block from there on moves,
// and the header stays consistent, so only the block's alignment is off.
inline std::vector<uint8_t> with_bytes_before_block(const uint8_t *blob, size_t size,
                                                    unsigned offset_word, uint32_t pad) {
  std::vector<uint8_t> tree(blob, blob + size);
  const uint32_t at = tree_header_word(tree, offset_word);
  tree.insert(tree.begin() + at, pad, 0);
  for (unsigned word :
       {tree_word_off_dt_struct, tree_word_off_dt_strings, tree_word_off_mem_rsvmap}) {
    if (tree_header_word(tree, word) >= at) {
      set_tree_header_word(tree, word, tree_header_word(tree, word) + pad);
    }
  }
  set_tree_header_word(tree, tree_word_totalsize, tree_header_word(tree, tree_word_totalsize) + pad);
  return tree;
}

// A copy of bytes on an 8-byte boundary, as firmware and boot loaders
// place trees.
struct aligned_copy {
  std::vector<uint64_t> storage;

  explicit aligned_copy(const std::vector<uint8_t> &bytes) : aligned_copy(bytes.data(), bytes.size()) {}
  aligned_copy(const uint8_t *bytes, size_t size) : storage(size / 8 + 1) {
    std::memcpy(storage.data(), bytes, size);
  }
  uint8_t *data() { return reinterpret_cast<uint8_t *>(storage.data()); }
};

#endif
