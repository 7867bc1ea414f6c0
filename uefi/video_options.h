// The "video" option's request for a graphics mode.
#ifndef VARKO_UEFI_VIDEO_OPTIONS_H
#define VARKO_UEFI_VIDEO_OPTIONS_H

#include <stdint.h>

enum class display_request_kind : uint32_t {
  none = 0,
  mode_number = 1,
  resolution = 2,
  automatic = 3,  // "auto": the largest usable mode
  list = 4,       // show the modes and wait for a key
};

// A resolution request's pixel_format when any format will do.
inline constexpr int32_t any_pixel_format = -1;

struct display_mode_request_record {
  display_request_kind kind;
  uint32_t mode_or_width;  // the mode number, or the width in pixels
  uint32_t height;         // resolution only
  int32_t pixel_format;    // resolution only: any, or the format "rgb" or "bgr" names
  uint8_t depth;           // resolution only: bits per pixel, 0 any
};

#pragma GCC visibility push(hidden)
// Written only while the command line is parsed: the last token that
// counts, over all "video" options, decides. A kind leaves the fields it
// does not use as an earlier token left them.
extern display_mode_request_record display_mode_request;
#pragma GCC visibility pop

// True when text begins with prefix (case matters; "" always matches).
bool has_prefix(const char *text, const char *prefix);

// Reads the value of a "video" option after its "efifb:" prefix: tokens
// separated by commas, "mode=N", "WIDTHxHEIGHT" with an optional "-rgb",
// "-bgr" or "-DEPTH", "auto" and "list". A token that is not exactly one
// of these forms is passed over; nothing is printed. Keeps nothing that
// points into the text.
void parse_efifb_options(const char *text);

#endif
