// xz_unpack_buffer over the real XZ Embedded decoder, as the image
// configures it, fed streams that xz made at build time from real A32 code.
#include "boot/xz_unpack.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/crc32.h"
#include "boot/scratch_heap.h"
#include "tests/unit/unpack_messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stream made with the image's own payload recipe (ARM filter, LZMA2,
// CRC32), and the size word the recipe writes behind it.
constexpr const char *kPayload = "kernel_payload.xz";
constexpr const char *kSizeWord = "decompressed_size.bin";
constexpr const char *kUnpacked = "input.bin";

Bytes read_test_file(const std::string &name) {
  std::ifstream file(std::string(VARKO_TEST_STREAMS) + "/" + name, std::ios::binary);
  // The check does not stop the test: a missing file gives empty bytes, and the run goes on with
  // the failure recorded.
  EXPECT_TRUE(file) << "missing test file " << name;
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The file is read on first use and then shared by all the tests in the process.
const Bytes &unpacked() {
  static const Bytes bytes = read_test_file(kUnpacked);
  return bytes;
}

// Counted apart from the text, so that an error reported twice does not pass for one.
int error_calls;
std::string error_message;

void record_error(const char *message) {
  ++error_calls;
  error_message = message;
}

// The decoder needs 29,720 bytes; the image gives it 64 KiB.
constexpr uint32_t kHeapSize = 0x10000;
alignas(8) uint8_t heap[kHeapSize];

// A heap_next of 0 stands for a heap that has not handed out a block yet. heap_end lies just past
// the last usable byte, and a size of 0 makes it equal to heap_start.
void use_heap(uint32_t size) {
  heap_start = reinterpret_cast<uintptr_t>(heap);
  heap_end = heap_start + size;
  heap_next = 0;
  heap_live_count = 0;
}

// Input whose last byte lies directly below an inaccessible page, so a
// decoder that reads beyond what it needs faults.
class GuardedInput {
 public:
  explicit GuardedInput(const Bytes &bytes) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 input bytes take two data pages and one guard page. The guard
    // starts at offset 8192 and the data at 3192, so that it ends right at the guard. Empty input
    // still gets one data page, and data() then points at the guard itself, where any read faults.
    size_t data_pages = std::max<size_t>(1, (bytes.size() + page - 1) / page);
    length_ = (data_pages + 1) * page;
    void *mapping = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mapping, MAP_FAILED);
    base_ = static_cast<uint8_t *>(mapping);
    uint8_t *guard = base_ + data_pages * page;
    data_ = guard - bytes.size();
    std::copy(bytes.begin(), bytes.end(), data_);
    EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);
  }
  ~GuardedInput() { munmap(base_, length_); }
  // A copy would unmap the same pages a second time in its destructor.
  GuardedInput(const GuardedInput &) = delete;
  GuardedInput &operator=(const GuardedInput &) = delete;

  const uint8_t *data() const { return data_; }

 private:
  uint8_t *base_;
  uint8_t *data_;
  size_t length_;
};

// Output bytes beyond the length handed to the decoder hold this.
constexpr uint8_t kUntouched = 0xA5;
constexpr size_t kMargin = 4096;

struct Decoded {
  int32_t result;
  Bytes output;  // output_length bytes, then kMargin that must stay untouched
};

// unreadable_tail: bytes counted in input_length that lie in the guard page.
Decoded unpack(const Bytes &input, uint32_t unreadable_tail, uint32_t output_length) {
  // The guarded copy has to live until the decoder returns; its pages are unmapped when this
  // function ends.
  GuardedInput guarded(input);
  Decoded run{0, Bytes(output_length + kMargin, kUntouched)};
  run.result = xz_unpack_buffer(guarded.data(), uint32_t(input.size()) + unreadable_tail,
                                run.output.data(), output_length, record_error);
  return run;
}

void expect_untouched_beyond(const Decoded &run, uint32_t output_length) {
  auto first_written = std::find_if(run.output.begin() + output_length, run.output.end(),
                                    [](uint8_t b) { return b != kUntouched; });
  EXPECT_EQ(first_written, run.output.end())
      << "wrote " << (first_written - run.output.begin()) - output_length
      << " bytes past the output's end";
}

void expect_heap_rewound() {
  // Each block must be released, and the heap must also be back at its start. The value 0 is
  // accepted because a run may fail before it allocates anything.
  EXPECT_EQ(heap_live_count, 0);
  EXPECT_TRUE(heap_next == 0 || heap_next == heap_start) << "the next block would not start "
                                                            "at heap_start";
}

// Where the fields of a stream lie, found from its footer.
size_t index_start(const Bytes &stream) {
  // The last 12 bytes of an XZ stream are its footer, with the index size in bytes 4 to 7,
  // little-endian, stored as a number of 4-byte units less one. A stored 2 means (2 + 1) * 4 = 12
  // bytes, so the index starts 12 bytes before the footer. The stream must have nothing behind it,
  // or the footer is looked for in the wrong place.
  size_t footer = stream.size() - 12;
  uint32_t backward_size = uint32_t(stream[footer + 4]) | uint32_t(stream[footer + 5]) << 8 |
                           uint32_t(stream[footer + 6]) << 16 | uint32_t(stream[footer + 7]) << 24;
  return footer - (backward_size + 1) * 4;
}

Bytes as_is(Bytes s) { return s; }
Bytes with_size_word(Bytes s) {
  Bytes word = read_test_file(kSizeWord);
  s.insert(s.end(), word.begin(), word.end());
  return s;
}
Bytes with_a_second_stream(Bytes s) {
  Bytes copy = s;
  s.insert(s.end(), copy.begin(), copy.end());
  return s;
}
Bytes bad_first_byte(Bytes s) {
  s[0] ^= 0xFF;
  return s;
}
Bytes bad_last_magic_byte(Bytes s) {
  // The magic is six bytes long, so index 5 is its end; a check of fewer bytes would accept this
  // stream.
  s[5] ^= 0x01;
  return s;
}
Bytes nothing(Bytes) { return {}; }
// An XZ stream header is 12 bytes long, so the input stops just where the first block would begin.
Bytes stream_header_only(Bytes s) { return Bytes(s.begin(), s.begin() + 12); }
Bytes first_half(Bytes s) { return Bytes(s.begin(), s.begin() + s.size() / 2); }
Bytes all_but_last_byte(Bytes s) { return Bytes(s.begin(), s.end() - 1); }
Bytes flipped_in_block(Bytes s) {
  s[s.size() / 2] ^= 0x10;
  return s;
}
// Only the stored checksum changes. The block's data still decodes to the right bytes, so the
// failure has to come from comparing the CRC.
Bytes flipped_in_check(Bytes s) {
  // The block's CRC32 is the last field before the index.
  s[index_start(s) - 1] ^= 0x01;
  return s;
}
Bytes flipped_in_index(Bytes s) {
  // The index opens with a zero byte and the number of records, which takes one byte for a small
  // count. Offset 2 is therefore the first record's size of the block, and the flip makes it
  // disagree with the block just decoded.
  s[index_start(s) + 2] ^= 0x01;
  return s;
}

struct StreamCase {
  const char *name;
  const char *file;
  Bytes (*prepare)(Bytes);
  // These bytes are added to input_length without being in the buffer, so reading even one of them
  // faults.
  uint32_t unreadable_tail;
  int64_t output_delta;  // output length = unpacked size + this, at least 0
  const char *message;   // null: decodes
};

// This is below minus the largest uint32_t, so adding a file size stays negative and the length is
// clamped to 0.
constexpr int64_t kNoRoom = -(int64_t{1} << 32);

class Unpacker : public ::testing::Test {
 protected:
  void SetUp() override {
    error_calls = 0;
    error_message.clear();
    use_heap(kHeapSize);
  }
};

class UnpackStream : public Unpacker, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(UnpackStream, ResultMessageHeapAndOutput) {
  const StreamCase &c = GetParam();
  Bytes input = c.prepare(read_test_file(c.file));
  // The sum is made in 64 signed bits and clamped before the cast; in 32 unsigned bits a negative
  // sum would wrap to a huge length.
  uint32_t output_length =
      uint32_t(std::max<int64_t>(0, int64_t(unpacked().size()) + c.output_delta));

  Decoded run = unpack(input, c.unreadable_tail, output_length);

  if (c.message == nullptr) {
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(error_calls, 0) << error_message;
    EXPECT_TRUE(std::equal(unpacked().begin(), unpacked().end(), run.output.begin()))
        << "the output is not the original";
  } else {
    EXPECT_EQ(run.result, -1);
    // A failure must be reported exactly once, with the message of its cause.
    EXPECT_EQ(error_calls, 1);
    EXPECT_EQ(error_message, c.message);
  }
  // These two checks also apply to failed runs: a corrupt stream must neither write past the
  // output nor leave blocks on the heap.
  expect_untouched_beyond(run, output_length);
  expect_heap_rewound();
}

// An empty input counts as corrupt and not as a wrong format, since there are no magic bytes to
// compare. A length one byte too long fails as well as one too short: the stream then ends before
// the output is full. The CheckNone stream has no checksum over its data, yet its two wrong
// lengths are still noticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackStream,
    ::testing::Values(
        StreamCase{"PayloadRecipe", kPayload, as_is, 0, 0, nullptr},
        StreamCase{"PayloadWithItsSizeWord", kPayload, with_size_word, 0, 0, nullptr},
        // Counted in input_length but never read: they lie in the guard page.
        StreamCase{"TrailingBytesNotRead", kPayload, as_is, 4, 0, nullptr},
        StreamCase{"SecondStreamIgnored", kPayload, with_a_second_stream, 0, 0, nullptr},
        StreamCase{"Lzma2Alone", "lzma2_crc32.xz", as_is, 0, 0, nullptr},
        StreamCase{"CheckNone", "arm_lzma2_none.xz", as_is, 0, 0, nullptr},

        StreamCase{"CheckCrc64", "arm_lzma2_crc64.xz", as_is, 0, 0, kUnsupported},
        StreamCase{"CheckSha256", "arm_lzma2_sha256.xz", as_is, 0, 0, kUnsupported},
        StreamCase{"ThumbFilter", "armthumb_lzma2_crc32.xz", as_is, 0, 0, kUnsupported},
        StreamCase{"DeltaFilter", "delta_lzma2_crc32.xz", as_is, 0, 0, kUnsupported},

        StreamCase{"BadFirstMagicByte", kPayload, bad_first_byte, 0, 0, kNotXz},
        StreamCase{"BadLastMagicByte", kPayload, bad_last_magic_byte, 0, 0, kNotXz},
        StreamCase{"UncompressedKernel", kUnpacked, as_is, 0, 0, kNotXz},

        StreamCase{"NoInput", kPayload, nothing, 0, 0, kCorrupt},
        StreamCase{"CutAfterStreamHeader", kPayload, stream_header_only, 0, 0, kCorrupt},
        StreamCase{"CutInBlock", kPayload, first_half, 0, 0, kCorrupt},
        StreamCase{"CutInFooter", kPayload, all_but_last_byte, 0, 0, kCorrupt},
        StreamCase{"FlippedByteInBlock", kPayload, flipped_in_block, 0, 0, kCorrupt},
        StreamCase{"FlippedByteInCheck", kPayload, flipped_in_check, 0, 0, kCorrupt},
        StreamCase{"FlippedByteInIndex", kPayload, flipped_in_index, 0, 0, kCorrupt},

        // The output must end exactly at the size word's length.
        StreamCase{"OutputOneByteShort", kPayload, as_is, 0, -1, kCorrupt},
        StreamCase{"NoRoomForOutput", kPayload, as_is, 0, kNoRoom, kCorrupt},
        StreamCase{"OutputOneByteLonger", kPayload, as_is, 0, 1, kCorrupt},
        StreamCase{"OutputMuchLonger", kPayload, as_is, 0, 100000, kCorrupt},
        StreamCase{"CheckNoneOutputShort", "arm_lzma2_none.xz", as_is, 0, -1, kCorrupt},
        StreamCase{"CheckNoneOutputLonger", "arm_lzma2_none.xz", as_is, 0, 1, kCorrupt}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

// The decoder's memory comes from the scratch heap: three blocks of 1208,
// 56 and 28,456 bytes, each ending strictly before the heap's end.
struct HeapCase {
  const char *name;
  uint32_t heap_size;
  const char *message;
};

class UnpackHeap : public Unpacker, public ::testing::WithParamInterface<HeapCase> {};

TEST_P(UnpackHeap, OutOfMemoryIsReportedAndReleased) {
  const HeapCase &c = GetParam();
  // This replaces the full-size heap that SetUp has just installed.
  use_heap(c.heap_size);
  Decoded run = unpack(read_test_file(kPayload), 0, uint32_t(unpacked().size()));
  EXPECT_EQ(run.result, c.message == nullptr ? 0 : -1);
  EXPECT_EQ(error_calls, c.message == nullptr ? 0 : 1);
  if (c.message != nullptr) {
    EXPECT_EQ(error_message, c.message);
  }
  // After a failure too, the blocks already taken must have been given back: with 1265 bytes, two
  // are allocated before the third is refused.
  expect_heap_rewound();
}

// A block has to end before the heap's end, so each limit is one more than the sum. 1209 bytes
// hold the 1208-byte block alone, and 1265 hold the first two, 1208 + 56 = 1264. All three come to
// 29,720, which fails in a heap of that size and fits in 29,721.
INSTANTIATE_TEST_SUITE_P(
    Sizes, UnpackHeap,
    ::testing::Values(HeapCase{"NoHeap", 0, kOutOfMemory},
                      HeapCase{"RoomForDecoderStateOnly", 1209, kOutOfMemory},
                      HeapCase{"NoRoomForLzma2State", 1265, kOutOfMemory},
                      HeapCase{"OneByteShort", 29720, kOutOfMemory},
                      HeapCase{"JustEnough", 29721, nullptr}),
    [](const ::testing::TestParamInfo<HeapCase> &info) { return std::string(info.param.name); });

TEST_F(Unpacker, BuildsTheCrcTableOnEveryCall) {
  // Clearing the table removes what an earlier unpack left there, so a correct entry afterwards
  // must come from this call.
  std::memset(crc32_table, 0, sizeof crc32_table);
  Decoded run = unpack(read_test_file(kPayload), 0, uint32_t(unpacked().size()));
  EXPECT_EQ(run.result, 0) << error_message;
  EXPECT_EQ(crc32_table[128], 0xEDB88320u);
}

}  // namespace
