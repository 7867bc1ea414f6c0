#include "boot/crc32.h"
#include "testkernel/facts.h"
#include "testkernel/report.h"

// Patched in by the build; pc-relative like all the kernel's data.
extern "C" [[gnu::visibility("hidden")]] const uint32_t tk_checksum;

// CRC-32 of the whole file except the unchecked range (the checksum word
// itself, the entry state and the stack), as the build computed it.
bool report_checksum(const entry_state &state) {
  const uint32_t base = state.load_address;
  const uint32_t size = kernel_header_word(base, TK_HEADER_FILE_SIZE);
  const uint32_t unchecked_start = kernel_header_word(base, TK_HEADER_UNCHECKED_START);
  const uint32_t unchecked_end = kernel_header_word(base, TK_HEADER_UNCHECKED_END);
  const auto *file = reinterpret_cast<const uint8_t *>(base);
  report_hex("size", size);

  // A damaged header must not send the sum through all of memory.
  bool intact = unchecked_start <= unchecked_end && unchecked_end <= size;
  if (intact) {
    xz_crc32_init();
    uint32_t crc = xz_crc32(file, unchecked_start, 0);
    crc = xz_crc32(file + unchecked_end, size - unchecked_end, crc);
    intact = crc == tk_checksum;
  }
  report_text("checksum", intact ? "ok" : "bad");
  return intact;
}
