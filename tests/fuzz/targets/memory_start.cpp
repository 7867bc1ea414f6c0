// The memory-start check over any block a boot loader may pass in r2.
//
// Input: one byte of placement (bits 0-2: the block's distance from an
// 8-byte boundary; bits 3-7: the guess, in 128 MiB steps), then the block.
#include "boot/memory_start.h"

#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr uint32_t granule = 0x200000;
constexpr uint32_t guess_shift = 27;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  const uint8_t placement = input.byte();
  const uint32_t guess = uint32_t(placement >> 3) << guess_shift;
  placed_tree block(input.data, input.size, placement & 7);
  if (block.tree == nullptr) {
    return -1;
  }
  const uint32_t start = resolve_memory_start(guess, block.tree);
  fuzz_expect(start == guess || start % granule == 0, "memory start off a 2 MiB boundary");
  return 0;
}
