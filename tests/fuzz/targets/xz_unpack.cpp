// The XZ glue over a payload of any bytes: the stream and the size word
// after it, as the image carries them.
//
// Input: the payload; its last four bytes are the size word (little
// endian), and the output buffer has exactly that many bytes.
#include "boot/scratch_heap.h"
#include "boot/xz_unpack.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr uint32_t heap_size = 0x10000;
constexpr uint32_t largest_output = 1u << 20;
constexpr uint32_t size_word_bytes = 4;

alignas(8) uint8_t heap[heap_size];
uint32_t error_calls;

void record_error(const char *message) {
  fuzz_expect(message != nullptr && *message != '\0', "an error without a message");
  ++error_calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < size_word_bytes) {
    return -1;
  }
  fuzz_input tail{data + size - size_word_bytes, size_word_bytes};
  const uint32_t output_size = tail.word();
  if (output_size > largest_output) {
    return -1;
  }
  // The payload in memory of its own: nothing past its end is read.
  std::unique_ptr<uint8_t[]> payload(new uint8_t[size]);
  std::memcpy(payload.get(), data, size);
  std::unique_ptr<uint8_t[]> output(new uint8_t[output_size == 0 ? 1 : output_size]);

  heap_start = reinterpret_cast<uintptr_t>(heap);
  heap_end = heap_start + heap_size;
  heap_next = 0;
  heap_live_count = 0;
  error_calls = 0;
  const int32_t result =
      xz_unpack_buffer(payload.get(), uint32_t(size), output.get(), output_size, record_error);
  fuzz_expect(result == 0 || result == -1, "a result other than 0 or -1");
  fuzz_expect(error_calls == (result == 0 ? 0u : 1u), "not exactly one message on failure");
  fuzz_expect(heap_live_count == 0, "the decoder's blocks were not all given back");
  return 0;
}
