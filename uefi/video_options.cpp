#include "uefi/video_options.h"

#include "boot/string_routines.h"
#include "uefi/char_class.h"
#include "uefi/number_parsing.h"

display_mode_request_record display_mode_request;

namespace {

constexpr int32_t rgb_pixel_format = 0;
constexpr int32_t bgr_pixel_format = 1;

bool is_decimal_digit(char c) {
  return has_char_class(static_cast<uint8_t>(c), char_class_digit);
}

// A token counts only when it ends right here, at a comma or at the end
// of the text: where the next token starts, or null.
const char *after_token_end(const char *position) {
  if (*position == '\0') {
    return position;
  }
  return *position == ',' ? position + 1 : nullptr;
}

const char *accept_mode_number(const char *token) {
  constexpr char prefix[] = "mode=";
  if (!has_prefix(token, prefix)) {
    return nullptr;
  }
  const char *end;
  uint64_t number = parse_unsigned_number(token + sizeof(prefix) - 1, &end, 0);
  const char *next = after_token_end(end);
  if (next != nullptr) {
    display_mode_request.kind = display_request_kind::mode_number;
    display_mode_request.mode_or_width = static_cast<uint32_t>(number);
  }
  return next;
}

const char *accept_resolution(const char *token) {
  if (!is_decimal_digit(*token)) {
    return nullptr;
  }
  const char *end;
  uint64_t width = parse_unsigned_number(token, &end, 10);
  if (end[0] != 'x' || !is_decimal_digit(end[1])) {
    return nullptr;
  }
  uint64_t height = parse_unsigned_number(end + 1, &end, 10);
  int32_t pixel_format = any_pixel_format;
  uint64_t depth = 0;
  if (*end == '-') {
    ++end;
    if (has_prefix(end, "rgb")) {
      pixel_format = rgb_pixel_format;
      end += 3;
    } else if (has_prefix(end, "bgr")) {
      pixel_format = bgr_pixel_format;
      end += 3;
    } else if (is_decimal_digit(*end)) {
      depth = parse_unsigned_number(end, &end, 10);
    } else {
      return nullptr;
    }
  }
  const char *next = after_token_end(end);
  if (next != nullptr) {
    display_mode_request.kind = display_request_kind::resolution;
    display_mode_request.mode_or_width = static_cast<uint32_t>(width);
    display_mode_request.height = static_cast<uint32_t>(height);
    display_mode_request.pixel_format = pixel_format;
    display_mode_request.depth = static_cast<uint8_t>(depth);
  }
  return next;
}

const char *accept_word(const char *token, const char *word, display_request_kind kind) {
  if (!has_prefix(token, word)) {
    return nullptr;
  }
  const char *next = after_token_end(token + strlen(word));
  if (next != nullptr) {
    display_mode_request.kind = kind;
  }
  return next;
}

const char *pass_over(const char *token) {
  while (*token != '\0') {
    if (*token++ == ',') {
      break;
    }
  }
  return token;
}

}  // namespace

bool has_prefix(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

void parse_efifb_options(const char *text) {
  const char *position = text;
  while (*position != '\0') {
    const char *next = accept_mode_number(position);
    if (next == nullptr) {
      next = accept_resolution(position);
    }
    if (next == nullptr) {
      next = accept_word(position, "auto", display_request_kind::automatic);
    }
    if (next == nullptr) {
      next = accept_word(position, "list", display_request_kind::list);
    }
    position = next != nullptr ? next : pass_over(position);
  }
}
