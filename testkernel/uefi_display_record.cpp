// The display record as a kernel reads it: its fields, whether the bytes
// that carry nothing are zero, the memory the record lies in, and the
// memory map's descriptor under the frame buffer, for the host to compare
// with the mode it asked for.
#include "testkernel/report.h"
#include "testkernel/uefi_tables.h"

namespace {

constexpr guid display_info_guid = {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
                                    0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95};
constexpr uint32_t record_size = 64;
constexpr uint32_t marker_offset = 0x0f;
constexpr uint8_t linear_frame_buffer_marker = 0x70;
constexpr uint32_t flag_base_above_4g = 2;
// Bits 0 and 1; a record with any higher bit set is reported as bad.
constexpr uint32_t known_flags = 3;

// Bytes that no field uses: 0x00-0x0e, 0x10-0x11, 0x20-0x23, 0x2e-0x31,
// 0x34-0x35, 0x3e-0x3f.
bool unused_bytes_zero(uint32_t record) {
  const auto *b = reinterpret_cast<const uint8_t *>(record);
  for (uint32_t i = 0; i < record_size; ++i) {
    // Offset 0x0f, the marker, is the one byte below 0x10 left out here, since it must not be
    // zero.
    const bool unused = i < marker_offset || i == 0x10 || i == 0x11 || (i >= 0x20 && i < 0x24) ||
                        (i >= 0x2e && i < 0x32) || i == 0x34 || i == 0x35 || i >= 0x3e;
    if (unused && b[i] != 0) {
      return false;
    }
  }
  return true;
}

// Writes a line in either case: the type word of the descriptor, or "none" when the map has no
// descriptor for the address.
void report_memory_type(const char *key, const memory_map &map, uint32_t address) {
  const uint32_t descriptor = descriptor_holding(map, address);
  if (descriptor == 0) {
    report_text(key, "none");
  } else {
    report_hex(key, word_at(descriptor + descriptor_type));
  }
}

// Whether one descriptor of the map holds the whole frame buffer.
const char *frame_buffer_coverage(const memory_map &map, uint32_t base, uint32_t size) {
  const uint32_t descriptor = descriptor_holding(map, base);
  // A size of 0 would pass the comparison below, so it is answered here.
  if (descriptor == 0 || size == 0) {
    return "no";
  }
  const uint32_t start = word_at(descriptor + descriptor_physical);
  const uint32_t length = word_at(descriptor + descriptor_pages) << page_shift;
  // Compares with what is left of the region after base, so no end address is computed that could
  // wrap at 4 GiB. With start 0x80000000, length 0x300000 and base 0x80100000, 0x200000 bytes are
  // left: a size of 0x200000 gives "yes", 0x200001 "no".
  return size <= length - (base - start) ? "yes" : "no";
}

}  // namespace

bool report_display_record(uint32_t system_table, const memory_map &map) {
  const uint32_t record = find_config_table(system_table, map, display_info_guid);
  if (record == 0) {
    report_text("uefi_display", "none");
    return true;
  }
  const uint32_t base_low = little_endian_at(record + 0x18, 4);
  // The base is split, its high half far from the low one. Neither 0x3a nor 0x36 is a multiple of
  // four, and a plain word load there would fault with the MMU off.
  const uint32_t base_high = little_endian_at(record + 0x3a, 4);
  const uint32_t size = little_endian_at(record + 0x1c, 4);
  const uint32_t flags = little_endian_at(record + 0x36, 4);
  // The flag and the high half of the base must agree: flags 2 with a high half of 0 is bad, and
  // so is flags 0 with a high half of 1.
  const bool whole = little_endian_at(record + marker_offset, 1) == linear_frame_buffer_marker &&
                     little_endian_at(record + 0x32, 2) == 1 && (flags & ~known_flags) == 0 &&
                     ((flags & flag_base_above_4g) != 0) == (base_high != 0) &&
                     unused_bytes_zero(record);
  // A bad record is still reported field by field, so the host sees which value is off.
  report_text("uefi_display", whole ? "ok" : "bad");
  report_hex("uefi_display_width", little_endian_at(record + 0x12, 2));
  report_hex("uefi_display_height", little_endian_at(record + 0x14, 2));
  report_hex("uefi_display_depth", little_endian_at(record + 0x16, 2));
  report_hex("uefi_display_line_length", little_endian_at(record + 0x24, 2));
  report_hex("uefi_display_base_low", base_low);
  report_hex("uefi_display_base_high", base_high);
  report_hex("uefi_display_size", size);
  report_hex("uefi_display_flags", flags);
  report_hex("uefi_display_red_size", little_endian_at(record + 0x26, 1));
  report_hex("uefi_display_red_position", little_endian_at(record + 0x27, 1));
  report_hex("uefi_display_green_size", little_endian_at(record + 0x28, 1));
  report_hex("uefi_display_green_position", little_endian_at(record + 0x29, 1));
  report_hex("uefi_display_blue_size", little_endian_at(record + 0x2a, 1));
  report_hex("uefi_display_blue_position", little_endian_at(record + 0x2b, 1));
  report_hex("uefi_display_reserved_size", little_endian_at(record + 0x2c, 1));
  report_hex("uefi_display_reserved_position", little_endian_at(record + 0x2d, 1));
  report_memory_type("uefi_display_record_type", map, record);
  // The map lookup takes 32-bit addresses. For a base of 0x180000000 it would look up 0x80000000,
  // a different place, so both keys are left out then.
  if (base_high == 0) {
    report_memory_type("uefi_display_frame_buffer_type", map, base_low);
    report_text("uefi_display_frame_buffer_mapped", frame_buffer_coverage(map, base_low, size));
  }
  // Only the record's own bytes decide the result; the memory types and the coverage are reported
  // without changing it.
  return whole;
}
