// The CRC-32 table and routine the XZ decoder checks streams with.
#include "boot/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// The CRC one bit at a time, straight from the polynomial: no table.
uint32_t bitwise_crc32(const uint8_t *data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
  }
  return ~crc;
}

const uint8_t *bytes(const char *text) { return reinterpret_cast<const uint8_t *>(text); }

class Crc32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A table left over from anything else must not survive.
    std::memset(crc32_table, 0x5A, sizeof crc32_table);
    xz_crc32_init();
  }
};

TEST_F(Crc32, TableHoldsThePublishedEntries) {
  EXPECT_EQ(crc32_table[0], 0x00000000u);
  EXPECT_EQ(crc32_table[1], 0x77073096u);
  EXPECT_EQ(crc32_table[2], 0xEE0E612Cu);
  EXPECT_EQ(crc32_table[128], 0xEDB88320u);
  EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
}

TEST_F(Crc32, EveryEntryAgreesWithTheBitwiseCrc) {
  // A one-byte message b looks up entry b ^ 0xFF: the 256 messages use
  // every entry once.
  for (unsigned b = 0; b < 256; ++b) {
    uint8_t byte = uint8_t(b);
    EXPECT_EQ(xz_crc32(&byte, 1, 0), bitwise_crc32(&byte, 1)) << "byte " << b;
  }
}

TEST_F(Crc32, StandardCheckValue) {
  EXPECT_EQ(xz_crc32(bytes("123456789"), 9, 0), 0xCBF43926u);
}

TEST_F(Crc32, ContinuesAcrossPieces) {
  // The decoder feeds the output in pieces, carrying the CRC along.
  const char *text = "The quick brown fox jumps over the lazy dog";
  size_t size = std::strlen(text);
  uint32_t whole = xz_crc32(bytes(text), size, 0);
  EXPECT_EQ(whole, 0x414FA339u);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{17}, size}) {
    uint32_t first = xz_crc32(bytes(text), cut, 0);
    EXPECT_EQ(xz_crc32(bytes(text) + cut, size - cut, first), whole) << "cut at " << cut;
  }
}

}  // namespace
