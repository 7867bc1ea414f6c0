// xz_unpack_buffer over a fake decoder: what it hands the decoder, the
// order of its calls, and its answer to every result a decoder can give,
// including those the real one never gives for a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot/crc32.h"
#include "boot/xz_unpack.h"
#include "tests/unit/unpack_messages.h"
#include "xz.h"

namespace {

// The decoder's C functions have no parameter for test data, so the script and the record of what
// they saw live in one global object.
struct FakeDecoder {
  // What the decoder does.
  bool init_fails = false;
  xz_ret result = XZ_STREAM_END;
  uint32_t short_by = 0;  // output bytes short of out_size when it stops
  // What it saw.
  std::vector<std::string> calls;
  // The initial mode and dict_max differ from the XZ_SINGLE and 0 that the test expects, so values
  // that were never passed on are noticed.
  xz_mode mode = XZ_DYNALLOC;
  uint32_t dict_max = 1;
  uint32_t crc_entry_128_at_init = 0;
  xz_buf buffer{};
};

FakeDecoder fake;
// Only its address matters, as a handle to recognise; nothing reads or writes it as a decoder.
char decoder_instance;

void record_error(const char *message) { fake.calls.push_back(std::string("error: ") + message); }

}  // namespace

extern "C" struct xz_dec *xz_dec_init(enum xz_mode mode, uint32_t dict_max) {
  fake.calls.push_back("init");
  fake.mode = mode;
  fake.dict_max = dict_max;
  // The entry is captured at this moment because a look after the run could not tell a table built
  // before init from one built later.
  fake.crc_entry_128_at_init = crc32_table[128];
  return fake.init_fails ? nullptr : reinterpret_cast<struct xz_dec *>(&decoder_instance);
}

extern "C" enum xz_ret xz_dec_run(struct xz_dec *decoder, struct xz_buf *b) {
  fake.calls.push_back(decoder == reinterpret_cast<struct xz_dec *>(&decoder_instance)
                           ? "run"
                           : "run on a stranger");
  // The copy comes before the positions move, so the test sees them as the caller set them.
  fake.buffer = *b;
  b->in_pos = b->in_size;
  // With an out_size of 4096 and short_by of 1, the decoder appears to stop at 4095.
  b->out_pos = b->out_size - fake.short_by;
  return fake.result;
}

extern "C" void xz_dec_end(struct xz_dec *decoder) {
  fake.calls.push_back(decoder == reinterpret_cast<struct xz_dec *>(&decoder_instance)
                           ? "end"
                           : "end of a stranger");
}

namespace {

const uint8_t kInput[64] = {0xFD, '7', 'z', 'X', 'Z', 0};
constexpr uint32_t kOutputLength = 4096;
uint8_t output[kOutputLength];

class UnpackOverFake : public ::testing::Test {
 protected:
  // This restores a decoder that succeeds and clears the calls logged by the test before.
  void SetUp() override { fake = FakeDecoder{}; }
  static int32_t unpack() {
    return xz_unpack_buffer(kInput, sizeof kInput, output, kOutputLength, record_error);
  }
};

TEST_F(UnpackOverFake, OneSingleCallRunOverTheWholeInputAndTheBoundedOutput) {
  // Another test may already have filled the table, which would hide a missing build.
  std::memset(crc32_table, 0, sizeof crc32_table);
  EXPECT_EQ(unpack(), 0);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"init", "run", "end"}));
  EXPECT_EQ(fake.mode, XZ_SINGLE);
  EXPECT_EQ(fake.dict_max, 0u);
  // Entry 128 is the reflected CRC-32 polynomial itself: 0x80 is shifted right seven times to 1,
  // and the eighth step shifts that out and XORs in 0xEDB88320.
  EXPECT_EQ(fake.crc_entry_128_at_init, 0xEDB88320u) << "the CRC table is built first";
  EXPECT_EQ(fake.buffer.in, kInput);
  EXPECT_EQ(fake.buffer.in_pos, 0u);
  EXPECT_EQ(fake.buffer.in_size, sizeof kInput);
  EXPECT_EQ(fake.buffer.out, output);
  EXPECT_EQ(fake.buffer.out_pos, 0u);
  EXPECT_EQ(fake.buffer.out_size, kOutputLength) << "the output must be bounded";
}

TEST_F(UnpackOverFake, NoDecoderIsOutOfMemory) {
  fake.init_fails = true;
  EXPECT_EQ(unpack(), -1);
  // There is no "end" here, since without a decoder there is nothing to release.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"init", std::string("error: ") + kOutOfMemory}));
}

struct ResultCase {
  const char *name;
  xz_ret result;
  uint32_t short_by;
  const char *message;  // null: success
};

class UnpackResult : public UnpackOverFake, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(UnpackResult, MessageAfterTheDecoderIsGone) {
  const ResultCase &c = GetParam();
  fake.result = c.result;
  fake.short_by = c.short_by;
  // The error comes after "end", so the decoder is released even if the error function does not
  // return.
  std::vector<std::string> calls{"init", "run", "end"};
  if (c.message != nullptr) {
    calls.push_back(std::string("error: ") + c.message);
  }
  EXPECT_EQ(unpack(), c.message == nullptr ? 0 : -1);
  EXPECT_EQ(fake.calls, calls);
}

// XZ_STREAM_END is a success only if the output is full: stopping at 4095 or 0 of 4096 bytes
// counts as corrupt data. Results that a single-call run should not give, and the value 42 outside
// the enumeration, are reported as a bug.
INSTANTIATE_TEST_SUITE_P(
    Results, UnpackResult,
    ::testing::Values(ResultCase{"StreamEnd", XZ_STREAM_END, 0, nullptr},
                      ResultCase{"StreamEndShortOfTheSize", XZ_STREAM_END, 1, kCorrupt},
                      ResultCase{"StreamEndWithNoOutput", XZ_STREAM_END, kOutputLength, kCorrupt},
                      // Single-call mode must finish in one call.
                      ResultCase{"Ok", XZ_OK, 0, kBug},
                      ResultCase{"UnsupportedCheck", XZ_UNSUPPORTED_CHECK, 0, kBug},
                      ResultCase{"MemError", XZ_MEM_ERROR, 0, kOutOfMemory},
                      ResultCase{"MemlimitError", XZ_MEMLIMIT_ERROR, 0, kBug},
                      ResultCase{"FormatError", XZ_FORMAT_ERROR, 0, kNotXz},
                      ResultCase{"OptionsError", XZ_OPTIONS_ERROR, 0, kUnsupported},
                      ResultCase{"DataError", XZ_DATA_ERROR, 0, kCorrupt},
                      ResultCase{"BufError", XZ_BUF_ERROR, 0, kCorrupt},
                      ResultCase{"UnknownResult", xz_ret(42), 0, kBug}),
    [](const ::testing::TestParamInfo<ResultCase> &info) { return std::string(info.param.name); });

}  // namespace
