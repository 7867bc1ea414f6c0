// The formatting engine with hostile formats, strings, widths and
// precisions, into buffers of every small size.
//
// Input: one byte of buffer size, the format up to its first NUL, then the
// arguments' material, read in the order the format asks for arguments:
// four bytes for a 32-bit argument (a width or precision too), eight for a
// 64-bit one, and for a string a length byte (255: a null pointer) and its
// bytes or UTF-16 units. A string with a precision that it reaches is
// given without its NUL, cut to the precision: the engine may not read
// past what the precision lets it use.
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "uefi/bounded_format.h"

namespace {

constexpr uint32_t most_words = 32;
constexpr uint32_t largest_format = 512;
constexpr uint32_t full_size = 0x10000;
constexpr uint8_t null_string = 255;
constexpr int32_t precision_absent = -1;

// The arguments of one call, as 32-bit words in the order the engine reads
// them, and the strings they point at.
struct arguments {
  fuzz_input &input;
  uint32_t words[most_words] = {};
  uint32_t count = 0;
  std::vector<std::unique_ptr<uint8_t[]>> strings;

  bool room_for(uint32_t more) const { return count + more <= most_words; }
  void push(uint32_t word) { words[count++] = word; }
  int32_t integer() {
    uint32_t value = input.word();
    push(value);
    return int32_t(value);
  }
  void wide_integer() {
    push(input.word());
    push(input.word());
  }
  // A string of unit_size-byte units: cut without a NUL where the precision
  // ends it, else terminated.
  void string(uint32_t unit_size, int32_t precision) {
    const uint8_t length = input.byte();
    if (length == null_string) {
      push(0);
      return;
    }
    const bool cut = precision != precision_absent && uint32_t(precision) <= length;
    const uint32_t units = cut ? uint32_t(precision) : length;
    const uint32_t bytes = (units + (cut ? 0 : 1)) * unit_size;
    auto storage = std::make_unique<uint8_t[]>(bytes == 0 ? 1 : bytes);
    for (uint32_t i = 0; i < length * unit_size; ++i) {
      const uint8_t byte = input.byte();
      if (i < units * unit_size) {
        storage[i] = byte;
      }
    }
    if (!cut) {
      std::memset(storage.get() + units * unit_size, 0, unit_size);
    }
    push(uint32_t(reinterpret_cast<uintptr_t>(storage.get())));
    strings.push_back(std::move(storage));
  }
};

bool is_flag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Walks the format as the engine reads it and makes the argument of each
// directive. A directive the engine cannot carry out ends it, and so the
// walk; one that would need more words than a call passes ends the format.
void make_arguments(std::string &format, arguments &args) {
  for (size_t at = 0; at < format.size();) {
    if (format[at] != '%') {
      ++at;
      continue;
    }
    if (at + 1 < format.size() && format[at + 1] == '%') {
      at += 2;
      continue;
    }
    const size_t start = at++;
    auto next = [&] { return at < format.size() ? format[at] : '\0'; };
    auto need = [&](uint32_t words) {
      if (!args.room_for(words)) {
        format.resize(start);
        return false;
      }
      return true;
    };
    while (is_flag(next())) {
      ++at;
    }
    if (next() == '*') {
      ++at;
      if (!need(1)) {
        return;
      }
      args.integer();
    } else {
      while (is_digit(next())) {
        ++at;
      }
    }
    int32_t precision = precision_absent;
    if (next() == '.') {
      ++at;
      if (next() == '*') {
        ++at;
        if (!need(1)) {
          return;
        }
        precision = args.integer();
      } else {
        uint32_t value = 0;
        while (is_digit(next())) {
          value = value * 10 + uint32_t(next() - '0');
          ++at;
        }
        precision = int32_t(value);
      }
      if (precision < 0) {
        precision = precision_absent;
      }
    }
    bool wide = false, twice = false;
    if (next() == 'h' || next() == 'l') {
      wide = next() == 'l';
      twice = at + 1 < format.size() && format[at + 1] == format[at];
      at += twice ? 2 : 1;
      wide = wide && !twice;
    }
    const bool long_long = twice && format[at - 1] == 'l';
    switch (next()) {
    case 'c':
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (!need(long_long ? 2 : 1)) {
        return;
      }
      long_long ? args.wide_integer() : void(args.integer());
      break;
    case 'p':
      if (!need(1)) {
        return;
      }
      args.integer();
      break;
    case 's':
      if (!need(1)) {
        return;
      }
      args.string(wide ? 2 : 1, precision);
      break;
    default:
      return;
    }
    ++at;
  }
}

uint32_t format_with(char *buffer, uint32_t size, const char *format, const uint32_t *w) {
  return bounded_format(buffer, size, format, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7],
                        w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15], w[16], w[17],
                        w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25], w[26], w[27],
                        w[28], w[29], w[30], w[31]);
}
static_assert(most_words == 32, "format_with passes every word");

// The length of the UTF-8 sequence a lead byte starts, 1 for any other byte.
uint32_t sequence_length(uint8_t lead) {
  return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
}

// What a small buffer holds must be what a large one holds, up to where a
// character that did not fit whole was left out (a 0 byte in its place).
void compare_with_full_text(const uint8_t *stored, uint32_t size, uint32_t length,
                            const uint8_t *full) {
  const uint32_t end = length < size - 1 ? length : size - 1;
  fuzz_expect(stored[end] == 0, "the text is not terminated where it ends");
  for (uint32_t i = 0; i < end; ++i) {
    if (stored[i] != full[i]) {
      fuzz_expect(stored[i] == 0 && i + sequence_length(full[i]) >= size,
                  "a cut text differs from the whole text before the cut");
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  const uint32_t buffer_size = input.byte();
  std::string format;
  while (input.size > 0 && format.size() < largest_format) {
    const char c = char(input.byte());
    if (c == '\0') {
      break;
    }
    format += c;
  }
  arguments args{input};
  make_arguments(format, args);

  std::unique_ptr<char[]> full(new char[full_size]);
  const uint32_t length = format_with(full.get(), full_size, format.c_str(), args.words);
  std::unique_ptr<char[]> small(buffer_size != 0 ? new char[buffer_size] : nullptr);
  if (small) {
    std::memset(small.get(), 0xa5, buffer_size);
  }
  fuzz_expect(format_with(small.get(), buffer_size, format.c_str(), args.words) == length,
              "the full length depends on the buffer's size");
  if (buffer_size != 0) {
    compare_with_full_text(reinterpret_cast<const uint8_t *>(small.get()), buffer_size, length,
                           reinterpret_cast<const uint8_t *>(full.get()));
  }
  return 0;
}
