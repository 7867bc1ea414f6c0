// The initial RAM disk as a kernel finds it: the record under its GUID,
// the pages that the published memory map gives it, and a CRC-32 of its
// bytes, for the host to compare with the file it handed the firmware.
#include "boot/crc32.h"
#include "testkernel/report.h"
#include "testkernel/uefi_tables.h"

namespace {

constexpr guid initrd_media_guid = {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68};

}  // namespace

bool report_initrd_record(uint32_t system_table, const memory_map &map) {
  const uint32_t record = find_config_table(system_table, map, initrd_media_guid);
  if (record == 0) {
    report_text("uefi_initrd", "none");
    return true;
  }
  const uint32_t base = word_at(record), size = word_at(record + 4);
  report_range("uefi_initrd", base, base + size);
  const uint32_t descriptor = descriptor_holding(map, base);
  if (descriptor == 0) {
    report_text("uefi_initrd_pages", "none");
    return false;
  }
  const uint32_t start = word_at(descriptor + descriptor_physical);
  const uint32_t length = word_at(descriptor + descriptor_pages) << page_shift;
  report_range("uefi_initrd_pages", start, start + length);
  report_hex("uefi_initrd_type", word_at(descriptor + descriptor_type));
  // Only bytes that the map says are there: a bad record must not send the
  // sum through memory that may not exist.
  if (size > length - (base - start)) {
    report_text("uefi_initrd_crc", "outside");
    return false;
  }
  xz_crc32_init();
  report_hex("uefi_initrd_crc", xz_crc32(reinterpret_cast<const uint8_t *>(base), size, 0));
  return true;
}
