// What the fuzz targets share: reading a fuzzer's bytes in order, and
// placing a device tree in exactly the bytes it claims, so that the
// sanitizers see any read outside it.
#ifndef VARKO_TESTS_FUZZ_INPUT_H
#define VARKO_TESTS_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// The bytes of one input, taken from the front; past the end every read
// gives zeros.
struct fuzz_input {
  const uint8_t *data;
  size_t size;

  uint8_t byte() {
    if (size == 0) {
      return 0;
    }
    --size;
    return *data++;
  }
  uint32_t word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      value |= uint32_t(byte()) << (8 * i);
    }
    return value;
  }
};

// A fault of the code under test that no sanitizer sees: a wrong result.
[[noreturn]] inline void fuzz_fault(const char *what) {
  std::fprintf(stderr, "fault: %s\n", what);
  std::abort();
}

inline void fuzz_expect(bool holds, const char *what) {
  if (!holds) {
    fuzz_fault(what);
  }
}

// A tree copied into memory of its own: the input's bytes, zero-filled up to
// the size its header claims (a boot loader or firmware hands over a whole
// tree; only what lies past its claimed size is outside it) and at least to
// a whole header (which is read whatever the block holds), on an 8-byte
// boundary plus offset. Trees that claim more than a few pages are not
// placed (null): no walk may read past what the header claims, and a claim
// that large only costs time.
struct placed_tree {
  static constexpr uint32_t largest_claim = 0x10000;
  static constexpr uint32_t header_size = 40;
  std::unique_ptr<uint8_t[]> storage;
  uint8_t *tree = nullptr;
  uint32_t size = 0;

  placed_tree(const uint8_t *bytes, size_t count, uint32_t offset = 0) {
    size_t room = count > header_size ? count : header_size;
    if (count >= 8) {
      uint32_t claimed = uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 |
                         uint32_t(bytes[6]) << 8 | bytes[7];
      if (claimed > largest_claim && claimed > count) {
        return;
      }
      room = claimed > room ? claimed : room;
    }
    storage.reset(new uint8_t[room + offset]());
    tree = storage.get() + offset;
    if (count != 0) {
      std::memcpy(tree, bytes, count);
    }
    size = uint32_t(room);
  }
};

#endif
