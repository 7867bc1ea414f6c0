// The reference that the boot's cost is measured against: the image's own
// XZ Embedded build, with its allocator, CRC-32 and string routines,
// decoding the image's payload in one call exactly as the unpacker asks it
// to, and nothing else: no entry path, no copy, no cache or table work.
// The CRC-32 table is built before the measured calls.
#include <stdint.h>

extern "C" {
#include "xz_config.h"
}
#include "boot/boot_layout.h"
#include "boot/crc32.h"
#include "boot/scratch_heap.h"
#include "testkernel/report.h"
#include "testkernel/semihosting.h"

extern "C" {
const char report_tag[] = "RD";

extern const uint8_t kernel_payload[];
extern const uint8_t decompressed_size_word[4];
extern const uint8_t kernel_payload_end[];
extern uint8_t reference_heap[];
extern uint8_t reference_end[];

[[noreturn]] void reference_main();
// The host stops counting where this is called.
[[gnu::noinline]] void reference_decode_done();
}

namespace {

constexpr uintptr_t output_alignment = 0x1000000;

// Above everything of ours, at the kernel's offset from a 16 MiB boundary:
// the same alignment as the boot's output.
uint8_t *output_buffer() {
  const uintptr_t end = reinterpret_cast<uintptr_t>(reference_end);
  const uintptr_t base = (end + output_alignment - 1) & ~(output_alignment - 1);
  return reinterpret_cast<uint8_t *>(base + KERNEL_TEXT_OFFSET);
}

}  // namespace

void reference_decode_done() {
  asm volatile("" ::: "memory");
}

void reference_main() {
  heap_start = reinterpret_cast<uintptr_t>(reference_heap);
  heap_end = heap_start + SCRATCH_HEAP_SIZE;
  // The same input bounds and output limit as the unpacker's: the size
  // word behind the stream is part of the input.
  const uint32_t input_length = uint32_t(kernel_payload_end - kernel_payload);
  const uint32_t unpacked_size = get_unaligned_le32(decompressed_size_word);
  uint8_t *const output = output_buffer();
  xz_crc32_init();

  struct xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0);
  const uintptr_t heap_high_water = heap_next;
  struct xz_buf buffer = {kernel_payload, 0, input_length, output, 0, unpacked_size};
  const enum xz_ret result = decoder != nullptr ? xz_dec_run(decoder, &buffer) : XZ_MEM_ERROR;
  xz_dec_end(decoder);
  reference_decode_done();

  report_hex("output", reinterpret_cast<uintptr_t>(output));
  report_hex("result", result);
  report_hex("unpacked", buffer.out_pos);
  report_hex("heap_used", heap_high_water - heap_start);
  const bool passed = result == XZ_STREAM_END && buffer.out_pos == unpacked_size;
  report_text("verdict", passed ? "pass" : "fail");
  semihosting_exit(passed);
}
