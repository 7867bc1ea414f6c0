#include "uefi/console.h"

#include "uefi/boot_services_state.h"
#include "uefi/firmware.h"

namespace {

// 127 units of text and the NUL. A chunk is sent once it holds more than
// 125 units, so the two units of a CR LF or of a surrogate pair always
// travel together.
constexpr uint32_t chunk_units = 128;
constexpr uint32_t chunk_flush_above = 125;

uint32_t leading_ones(uint8_t byte) {
  uint32_t count = 0;
  while (count < 8 && (byte & (0x80 >> count)) != 0) {
    ++count;
  }
  return count;
}

bool is_continuation(uint8_t byte) {
  return byte >= 0x80 && byte <= 0xbf;
}

// Decodes the sequence of length bytes that starts with a lead byte;
// false when it is cut short, overlong, a surrogate or beyond U+10FFFF.
// Reads no byte after the first one that is not a continuation.
bool decode_sequence(const uint8_t *p, uint32_t length, uint32_t &value) {
  value = p[0] & ((1u << (7 - length)) - 1);
  for (uint32_t i = 1; i < length; ++i) {
    if (!is_continuation(p[i])) {
      return false;
    }
    value = value * 64 + (p[i] & 0x3f);
  }
  constexpr uint32_t shortest_start[] = {0, 0, 0x80, 0x800, 0x10000};
  constexpr uint32_t shortest_end[] = {0, 0, 0x800, 0x10000, 0x110000};
  bool surrogate = value >= 0xd800 && value <= 0xdfff;
  return value >= shortest_start[length] && value < shortest_end[length] && !surrogate;
}

// Appends the units of the character at p; returns the bytes consumed.
uint32_t append_character(const uint8_t *p, char16 *chunk, uint32_t &count) {
  uint32_t length = leading_ones(p[0]);
  uint32_t value;
  if (length == 0) {
    chunk[count++] = p[0];
    return 1;
  }
  if (length >= 2 && length <= 4 && decode_sequence(p, length, value)) {
    if (value < 0x10000) {
      chunk[count++] = static_cast<char16>(value);
    } else {
      chunk[count++] = static_cast<char16>(0xd7c0 + (value >> 10));
      chunk[count++] = static_cast<char16>(0xdc00 + (value & 0x3ff));
    }
    return length;
  }
  chunk[count++] = p[0];
  return 1;
}

}  // namespace

void console_print_utf8(const char *text) {
  char16 chunk[chunk_units];
  uint32_t count = 0;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
  while (*p != 0) {
    if (*p == '\n') {
      chunk[count++] = '\r';
    }
    p += append_character(p, chunk, count);
    if (count > chunk_flush_above || *p == 0) {
      chunk[count] = 0;
      console_output_utf16(chunk);
      count = 0;
    }
  }
}

efi_status console_output_utf16(const char16 *text) {
  if (exit_boot_services_attempted) {
    return efi_unsupported;
  }
  efi_simple_text_output_protocol *con_out = system_table->con_out;
  return con_out->output_string(con_out, text);
}
