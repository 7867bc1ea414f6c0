// The scratch heap's bump allocator. It only does arithmetic on its bounds
// and never touches the memory, so the tests place heaps anywhere in the
// address space, the very top included.
#include "boot/scratch_heap.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The bounds are plain numbers, not mapped memory, so a test that wrote through a returned block
// would fault.
constexpr uintptr_t kHeapStart = 0x80000;
constexpr uintptr_t kHeapSize = 0x10000;

class ScratchHeap : public ::testing::Test {
 protected:
  void SetUp() override { use_heap(kHeapStart, kHeapStart + kHeapSize); }

  // Sets the four globals the allocator works on. A heap_next of 0 stands for a heap not yet used:
  // the first request then starts from heap_start.
  static void use_heap(uintptr_t start, uintptr_t end) {
    heap_start = start;
    heap_end = end;
    heap_next = 0;
    heap_live_count = 0;
  }
  // Turns the pointer into a number for address arithmetic, so a refused request shows up as 0.
  static uintptr_t alloc(int32_t size) { return reinterpret_cast<uintptr_t>(scratch_alloc(size)); }
  static void release(uintptr_t block) { scratch_free(reinterpret_cast<void *>(block)); }
};

TEST_F(ScratchHeap, DecoderRequestsComeBackBackToBack) {
  // The three blocks the XZ decoder asks for in single-call mode.
  EXPECT_EQ(alloc(1208), kHeapStart);
  EXPECT_EQ(alloc(56), kHeapStart + 1208);
  // 1208 + 56 = 1264, and the sizes are multiples of 8, so no padding falls between the blocks.
  EXPECT_EQ(alloc(28456), kHeapStart + 1264);
  EXPECT_EQ(heap_live_count, 3);
  EXPECT_EQ(heap_next, kHeapStart + 1264 + 28456);
}

TEST_F(ScratchHeap, BlocksAreEightByteAligned) {
  // The start is rounded up from +3 to +8. One byte then ends at +9, which rounds to +16, and the
  // 9-byte block at +24 ends at +33, so the next one starts at +40.
  use_heap(kHeapStart + 3, kHeapStart + kHeapSize);
  EXPECT_EQ(alloc(1), kHeapStart + 8);
  EXPECT_EQ(alloc(1), kHeapStart + 16);
  EXPECT_EQ(alloc(9), kHeapStart + 24);
  EXPECT_EQ(alloc(0), kHeapStart + 40);
}

TEST_F(ScratchHeap, ZeroBytesIsALiveBlockInsideTheHeap) {
  uintptr_t block = alloc(0);
  EXPECT_EQ(block, kHeapStart);
  EXPECT_EQ(block % 8, 0u);
  EXPECT_EQ(heap_live_count, 1);
}

TEST_F(ScratchHeap, ABlockMayEndOneByteShortOfTheEnd) {
  // The end of a block must stay strictly below heap_end, so the largest first request is one byte
  // less than the heap.
  EXPECT_EQ(alloc(int32_t(kHeapSize - 1)), kHeapStart);
  EXPECT_EQ(heap_next, kHeapStart + kHeapSize - 1);
}

TEST_F(ScratchHeap, ABlockMayNotEndExactlyAtTheEnd) {
  EXPECT_EQ(alloc(int32_t(kHeapSize)), 0u);
  ASSERT_EQ(alloc(8), kHeapStart);
  // 8 + (kHeapSize - 8) lands on the end and is refused. The refusal moves nothing, so the request
  // one byte smaller still gets offset 8.
  EXPECT_EQ(alloc(int32_t(kHeapSize - 8)), 0u);
  EXPECT_EQ(alloc(int32_t(kHeapSize - 9)), kHeapStart + 8);
}

// Every refusal returns null and leaves the heap as it was.
struct Refusal {
  const char *name;
  uintptr_t start, end, next;
  int32_t size;
};

class ScratchHeapRefusal : public ScratchHeap, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ScratchHeapRefusal, ReturnsNullAndChangesNothing) {
  const Refusal &c = GetParam();
  use_heap(c.start, c.end);
  heap_next = c.next;
  // A count other than 0 shows both a stray increment and a stray reset.
  heap_live_count = 2;
  EXPECT_EQ(alloc(c.size), 0u);
  EXPECT_EQ(heap_next, c.next);
  EXPECT_EQ(heap_live_count, 2);
}

constexpr uintptr_t kEnd = kHeapStart + kHeapSize;
constexpr uintptr_t kTopStart = 0xFFFF0000;
constexpr uintptr_t kTopEnd = 0xFFFFFFF8;

// With 32-bit pointers, 0xFFFF0000 + INT32_MAX wraps to 0x7FFEFFFF, which looks lower than the
// end. Likewise 0xFFFFFFFD + 7, masked to a multiple of 8, gives 0. In RoundingReachesHeapEnd,
// kEnd - 3 rounds up to kEnd, so even zero bytes do not fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScratchHeapRefusal,
    ::testing::Values(
        Refusal{"MinusOne", kHeapStart, kEnd, 0, -1},
        Refusal{"MostNegative", kHeapStart, kEnd, 0, INT32_MIN},
        Refusal{"EndsAtHeapEnd", kHeapStart, kEnd, 0, int32_t(kHeapSize)},
        Refusal{"LargerThanTheHeap", kHeapStart, kEnd, 0, INT32_MAX},
        Refusal{"EndsAtHeapEndAfterOthers", kHeapStart, kEnd, kEnd - 16, 16},
        Refusal{"RoundingReachesHeapEnd", kHeapStart, kEnd, kEnd - 3, 0},
        Refusal{"EmptyHeap", kHeapStart, kHeapStart, 0, 0},
        // block + size would wrap past the top of the address space and
        // compare below heap_end.
        Refusal{"SizeWrapsAtTheTop", kTopStart, kTopEnd, 0, INT32_MAX},
        Refusal{"SizeWrapsAfterOthers", kTopStart, kTopEnd, kTopEnd - 8, 0x7FFFFFF0},
        // Rounding the pointer up would wrap to 0.
        Refusal{"RoundingWrapsAtTheTop", kTopStart, 0xFFFFFFFF, 0xFFFFFFFD, 0}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

TEST_F(ScratchHeap, ReleasingEveryBlockRewindsTheHeap) {
  uintptr_t blocks[] = {alloc(1208), alloc(56), alloc(28456)};
  // The oldest block goes first: the rewind depends on the live count reaching 0, not on the order
  // of release.
  for (uintptr_t block : blocks) {
    release(block);
  }
  EXPECT_EQ(heap_live_count, 0);
  EXPECT_EQ(heap_next, kHeapStart);
  EXPECT_EQ(alloc(16), kHeapStart);
}

TEST_F(ScratchHeap, BlocksAreNotReusedWhileAnyIsLive) {
  uintptr_t first = alloc(1208);
  uintptr_t second = alloc(56);
  uintptr_t third = alloc(28456);
  uintptr_t next = heap_next;
  // Giving back the newest block does not lower heap_next while others are live.
  release(third);
  release(first);
  EXPECT_EQ(heap_live_count, 1);
  EXPECT_EQ(heap_next, next);
  uintptr_t fourth = alloc(8);
  EXPECT_EQ(fourth, (next + 7) & ~uintptr_t{7});
  release(second);
  EXPECT_EQ(heap_next, fourth + 8) << "the newest block is still live";
  release(fourth);
  EXPECT_EQ(heap_next, kHeapStart);
}

}  // namespace
