// The random seed the loader published, as the kernel finds it: its size,
// the memory it lies in, its first bytes in hex and a CRC of all of them,
// so that the host can compare boots and find each source's bytes.
#include "boot/crc32.h"
#include "testkernel/report.h"
#include "testkernel/uefi_tables.h"

namespace {

constexpr guid random_seed_guid = {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
                                   0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};
constexpr uint32_t shown_bytes = 64;
// More than the loader ever gathers for a sane firmware: not read.
constexpr uint32_t largest_plausible_seed = 0x10000;

void report_bytes(const char *key, const uint8_t *bytes, uint32_t count) {
  char text[2 * shown_bytes + 1];
  for (uint32_t i = 0; i < count; ++i) {
    text[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
    text[2 * i + 1] = "0123456789abcdef"[bytes[i] & 0xf];
  }
  text[2 * count] = '\0';
  report_text(key, text);
}

}  // namespace

bool report_seed_record(uint32_t system_table, const memory_map &map) {
  const uint32_t record = find_config_table(system_table, map, random_seed_guid);
  if (record == 0) {
    report_text("uefi_seed", "none");
    return true;
  }
  const uint32_t size = word_at(record);
  report_hex("uefi_seed_size", size);
  const uint32_t descriptor = descriptor_holding(map, record);
  report_hex("uefi_seed_memory", descriptor != 0 ? word_at(descriptor + descriptor_type) : ~0u);
  if (size == 0 || size > largest_plausible_seed) {
    report_text("uefi_seed", "bad");
    return false;
  }
  report_text("uefi_seed", "ok");
  const auto *bytes = reinterpret_cast<const uint8_t *>(record + 4);
  report_bytes("uefi_seed_head", bytes, size < shown_bytes ? size : shown_bytes);
  xz_crc32_init();
  report_hex("uefi_seed_crc", xz_crc32(bytes, size, 0));
  return true;
}
