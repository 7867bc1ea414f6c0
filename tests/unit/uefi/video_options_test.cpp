#include "uefi/video_options.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct request {
  uint32_t kind;
  uint32_t mode_or_width;
  uint32_t height;
  int32_t pixel_format;
  uint32_t depth;
  bool operator==(const request &) const = default;
};

std::ostream &operator<<(std::ostream &out, const request &r) {
  return out << "{kind " << r.kind << ", mode/width " << r.mode_or_width << ", height "
             << r.height << ", format " << r.pixel_format << ", depth " << r.depth << "}";
}

request current_request() {
  const display_mode_request_record &r = display_mode_request;
  return {static_cast<uint32_t>(r.kind), r.mode_or_width, r.height, r.pixel_format, r.depth};
}

request after(const char *text) {
  display_mode_request = {};
  parse_efifb_options(text);
  return current_request();
}

constexpr request unchanged{0, 0, 0, 0, 0};
constexpr request mode(uint32_t n) { return {1, n, 0, 0, 0}; }
constexpr request resolution(uint32_t w, uint32_t h, int32_t format = -1, uint32_t depth = 0) {
  return {2, w, h, format, depth};
}
constexpr request automatic{3, 0, 0, 0, 0};
constexpr request list{4, 0, 0, 0, 0};

struct option_case {
  const char *text;
  request expected;
};

// Every text starts from a request of kind none.
const option_case option_cases[] = {
    {"", unchanged},
    {"mode=", mode(0)},
    {"mode=,auto", automatic},
    {"mode=0x10", mode(16)},
    {"mode=010", mode(8)},
    {"mode=7", mode(7)},
    {"mode=3x", unchanged},
    {"mode=abc", unchanged},
    {"mode=0x", unchanged},
    {"mode=-1", unchanged},
    {"MODE=1", unchanged},
    {"mode=0x100000005", mode(5)},  // low 32 bits
    {"1024x768", resolution(1024, 768)},
    {"1024x768-rgb", resolution(1024, 768, 0)},
    {"1024x768-bgr", resolution(1024, 768, 1)},
    {"1024x768-24", resolution(1024, 768, -1, 24)},
    {"1024x768-300", resolution(1024, 768, -1, 44)},  // 300 in 8 bits
    {"1024x768-256", resolution(1024, 768, -1, 0)},   // any depth
    {"1024x768-rgbx", unchanged},
    {"1024x768-RGB", unchanged},
    {"1024x768-", unchanged},
    {"1024x768-x", unchanged},
    {"1024X768", unchanged},
    {"1024x", unchanged},
    {"1024", unchanged},
    {"x768", unchanged},
    {"1024x768 ", unchanged},
    {"0x0", resolution(0, 0)},  // base 10: not a hexadecimal number
    {"4294967297x65536", resolution(1, 65536)},
    {"list,1024x768", resolution(1024, 768)},
    {"1024x768,list", {4, 1024, 768, -1, 0}},  // the resolution stays, unused
    {"mode=2,junk", mode(2)},
    {"junk,mode=2", mode(2)},
    {",,auto", automatic},
    {"auto,", automatic},
    {"auto", automatic},
    {"AUTO", unchanged},
    {"autoX", unchanged},
    {"list", list},
    {"lists", unchanged},
    {"auto,lists", automatic},
};

TEST(VideoOptions, Tokens) {
  for (const option_case &c : option_cases) {
    EXPECT_EQ(after(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(VideoOptions, LaterOptionsOverwriteAndKeepWhatTheirKindDoesNotUse) {
  display_mode_request = {};
  parse_efifb_options("auto");
  parse_efifb_options("list");
  EXPECT_EQ(current_request(), list);

  parse_efifb_options("800x600-bgr");
  parse_efifb_options("mode=3");
  EXPECT_EQ(current_request(), (request{1, 3, 600, 1, 0}));
  // A token that does not count leaves everything as it was.
  parse_efifb_options("1280x720-rgbx");
  EXPECT_EQ(current_request(), (request{1, 3, 600, 1, 0}));
  parse_efifb_options("1280x720-16,auto");
  EXPECT_EQ(current_request(), (request{3, 1280, 720, -1, 16}));
}

TEST(VideoOptions, HasPrefix) {
  EXPECT_TRUE(has_prefix("mode=1", "mode="));
  EXPECT_TRUE(has_prefix("mode=", "mode="));
  EXPECT_TRUE(has_prefix("anything", ""));
  EXPECT_TRUE(has_prefix("", ""));
  EXPECT_FALSE(has_prefix("mode", "mode="));
  EXPECT_FALSE(has_prefix("Mode=1", "mode="));
  EXPECT_FALSE(has_prefix("", "a"));
}

}  // namespace
