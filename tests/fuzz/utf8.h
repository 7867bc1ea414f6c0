// Whether bytes are whole, well-formed UTF-8 characters: what the loader's
// UTF-16 conversions must produce, however the units come.
#ifndef VARKO_TESTS_FUZZ_UTF8_H
#define VARKO_TESTS_FUZZ_UTF8_H

#include <cstddef>
#include <cstdint>

inline bool is_continuation(uint8_t byte) {
  return (byte & 0xc0) == 0x80;
}

// The length of the character that starts at text[0], or 0 when it is no
// whole character of at most `left` bytes (an encoded surrogate included).
inline size_t utf8_character_length(const uint8_t *text, size_t left) {
  const uint8_t lead = text[0];
  size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2
                  : lead >= 0xe0 && lead <= 0xef                ? 3
                  : lead >= 0xf0 && lead <= 0xf4                ? 4
                                                                : 0;
  if (length == 0 || length > left) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (!is_continuation(text[i])) {
      return 0;
    }
  }
  const uint32_t second = length > 1 ? text[1] : 0;
  if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) ||
      (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90)) {
    return 0;  // overlong, a surrogate, or beyond U+10FFFF
  }
  return length;
}

inline bool is_whole_utf8(const uint8_t *text, size_t size) {
  for (size_t at = 0; at < size;) {
    size_t length = utf8_character_length(text + at, size - at);
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

#endif
