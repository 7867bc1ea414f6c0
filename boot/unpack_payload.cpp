// Unpacks the kernel payload with the scratch heap; called once by the entry
// code, returns only on success.
#include <stdint.h>

#include "boot/halt.h"
#include "boot/scratch_heap.h"
#include "boot/xz_unpack.h"

extern "C" {
// The XZ stream followed by its 4-byte decompressed size: placed by the
// image layout, reached through the global-offset table.
extern const uint8_t kernel_payload[];
extern const uint8_t kernel_payload_end[];

uintptr_t output_address;
uint32_t machine_type;

void unpack_payload(uint8_t *output, uintptr_t scratch_start, uintptr_t scratch_end,
                    uint32_t machine);
}

namespace {

// The size word need not be aligned.
uint32_t read_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" void unpack_payload(uint8_t *output, uintptr_t scratch_start, uintptr_t scratch_end,
                               uint32_t machine) {
  output_address = reinterpret_cast<uintptr_t>(output);
  heap_start = scratch_start;
  heap_end = scratch_end;
  machine_type = machine;
  console_write("Uncompressing Varko...");

  uint32_t input_length = uint32_t(kernel_payload_end - kernel_payload);
  uint32_t unpacked_size = read_le32(kernel_payload + input_length - 4);
  if (xz_unpack_buffer(kernel_payload, input_length, output, unpacked_size,
                       halt_with_message) != 0) {
    halt_with_message("decompressor returned an error");
  }
  console_write(" done, booting the kernel.\n");
}
