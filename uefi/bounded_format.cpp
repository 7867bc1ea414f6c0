#include "uefi/bounded_format.h"

#include "uefi/utf16.h"

namespace {

constexpr uint32_t max_count = 0xFFFFFFFF;
constexpr int32_t precision_absent = -1;
constexpr int32_t utf16_budget_absent = 0x7FFFFFFF;
constexpr uint32_t pointer_digits = 8;
// The longest conversion: a 64-bit value in octal.
constexpr uint32_t digit_buffer_size = 22;
constexpr uint32_t decimal_digits = 20;
constexpr char digit_table[] = "0123456789ABCDEF";
constexpr char lower_case_bit = 0x20;
constexpr char null_text[] = "(null)";
constexpr uint32_t null_text_length = sizeof(null_text) - 1;
// U+FFFD, what a lone surrogate becomes.
constexpr uint32_t utf8_replacement_length = 3;

enum flag : uint32_t {
  flag_left = 1 << 0,
  flag_plus = 1 << 1,
  flag_space = 1 << 2,
  flag_alternate = 1 << 3,
  flag_zero = 1 << 4,
  // This flag and the two below are set by convert from the conversion and length, not by
  // characters in the format.
  flag_signed = 1 << 5,
  flag_lower_case = 1 << 6,
  flag_utf16 = 1 << 7,
};

// For integers l reads 32 bits, just like none; only ll reads 64. For %c and %s, l selects UTF-16.
enum class length_modifier { none, h, hh, l, ll };

struct directive {
  uint32_t flags;
  uint32_t width;  // a magnitude; a negative width has set flag_left
  // Either precision_absent or at least 0 once read_directive returns, so the casts to unsigned
  // need only rule out precision_absent first.
  int32_t precision;
  length_modifier length;
};

// The buffer and the position n in the complete output. A byte that
// belongs at n is stored only when n < size; n always grows, but stops at
// 2^32 - 1 instead of wrapping back into the buffer.
struct output {
  char *buffer;
  uint32_t size;
  uint32_t n;
};

// Counts the last byte too, although bounded_vformat may put the final NUL over what is stored
// there.
uint32_t room(const output &out) {
  return out.n < out.size ? out.size - out.n : 0;
}

void advance(output &out, uint32_t count) {
  // Compares with the distance left, since the sum itself could wrap: with n at 0xFFFFFFF0 and a
  // count of 0x20, only 0xF is left, so n becomes 0xFFFFFFFF. No size exceeds that, so nothing is
  // stored from then on.
  out.n = count > max_count - out.n ? max_count : out.n + count;
}

void put_byte(output &out, char byte) {
  if (out.n < out.size) {
    out.buffer[out.n] = byte;
  }
  advance(out, 1);
}

// Stores only what fits and counts the rest, so a huge width costs no time.
void put_repeated(output &out, char byte, uint32_t count) {
  uint32_t stored = count < room(out) ? count : room(out);
  for (uint32_t i = 0; i < stored; ++i) {
    out.buffer[out.n + i] = byte;
  }
  advance(out, count);
}

void put_bytes(output &out, const char *bytes, uint32_t count) {
  uint32_t stored = count < room(out) ? count : room(out);
  for (uint32_t i = 0; i < stored; ++i) {
    out.buffer[out.n + i] = bytes[i];
  }
  advance(out, count);
}

// A multi-byte UTF-8 sequence goes in whole, with room left for the NUL,
// or not at all: a 0 byte then marks where it would have begun.
void put_sequence(output &out, const char *sequence, uint32_t length) {
  if (length == 1) {
    put_byte(out, sequence[0]);
    return;
  }
  // The strict comparison keeps the byte for the NUL. With size 8 and n 5, a 3-byte sequence is
  // refused, a 0 goes to index 5 and n becomes 8, so no later, shorter character can slip in
  // behind the gap.
  if (length < room(out)) {
    for (uint32_t i = 0; i < length; ++i) {
      out.buffer[out.n + i] = sequence[i];
    }
  } else if (out.n < out.size) {
    out.buffer[out.n] = 0;
  }
  advance(out, length);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A width or precision: decimal digits (modulo 2^32, as a signed result),
// or "*" for the next argument; anything else reads as 0 and stays unread.
int32_t read_format_int(const char *&position, va_list &args) {
  if (*position == '*') {
    ++position;
    return va_arg(args, int32_t);
  }
  uint32_t value = 0;
  while (is_digit(*position)) {
    value = value * 10 + static_cast<uint32_t>(*position - '0');
    ++position;
  }
  return static_cast<int32_t>(value);
}

uint32_t flag_for(char c) {
  switch (c) {
  case '-':
    return flag_left;
  case '+':
    return flag_plus;
  case ' ':
    return flag_space;
  case '#':
    return flag_alternate;
  case '0':
    return flag_zero;
  default:
    return 0;
  }
}

directive read_directive(const char *&position, va_list &args) {
  directive d{0, 0, precision_absent, length_modifier::none};
  while (uint32_t f = flag_for(*position)) {
    d.flags |= f;
    ++position;
  }
  int32_t width = read_format_int(position, args);
  // Reached through "*" or a literal of 2^31 and more: 4294967291 reads as -5, which means
  // left-aligned in 5 columns. The unsigned negation also holds for the lowest int32_t, giving
  // 2^31.
  if (width < 0) {
    d.flags |= flag_left;
    d.width = 0u - static_cast<uint32_t>(width);
  } else {
    d.width = static_cast<uint32_t>(width);
  }
  // Zeros never fill on the right, so "-" beats "0". This must follow the width, which can set
  // flag_left itself.
  if (d.flags & flag_left) {
    d.flags &= ~flag_zero;
  }
  // A lone "." means precision 0. A precision of 0 or more turns off zero filling, while a
  // negative one counts as not given and leaves flag_zero alone.
  if (*position == '.') {
    ++position;
    d.precision = read_format_int(position, args);
    if (d.precision >= 0) {
      d.flags &= ~flag_zero;
    } else {
      d.precision = precision_absent;
    }
  }
  if (*position == 'h' || *position == 'l') {
    // Looking one character ahead stays within the format, as position[0] is not its NUL here.
    bool twice = position[1] == position[0];
    if (*position == 'h') {
      d.length = twice ? length_modifier::hh : length_modifier::h;
    } else {
      d.length = twice ? length_modifier::ll : length_modifier::l;
    }
    position += twice ? 2 : 1;
  }
  return d;
}

uint32_t saturating_sub(uint32_t a, uint32_t b) {
  return a > b ? a - b : 0;
}

// Space padding around a field of length bytes that has no sign, prefix
// or zeros: characters and strings.
void put_left_padding(output &out, const directive &d, uint32_t length) {
  if (!(d.flags & flag_left)) {
    put_repeated(out, ' ', saturating_sub(d.width, length));
  }
}

void put_right_padding(output &out, const directive &d, uint32_t length) {
  if (d.flags & flag_left) {
    put_repeated(out, ' ', saturating_sub(d.width, length));
  }
}

void put_narrow(output &out, const directive &d, const char *bytes, uint32_t length) {
  put_left_padding(out, d, length);
  put_bytes(out, bytes, length);
  put_right_padding(out, d, length);
}

// Bytes of the UTF-8 text of a UTF-16 string that fit a budget, never
// ending inside a character. The budget is tested before a unit is read:
// with a precision a string need not be terminated (the load options). The
// unit after a high surrogate is read only when the budget could take the
// surrogate's replacement at least; a lone one is U+FFFD wherever it
// stands, as the command line counts it.
uint32_t measure_utf16(const char16_t *units, uint32_t budget) {
  uint32_t count = 0;
  for (const char16_t *p = units; count < budget && *p != 0; ++p) {
    uint32_t need;
    if (*p < 0x80) {
      need = 1;
    } else if (*p < 0x800) {
      need = 2;
    } else if (is_high_surrogate(*p)) {
      if (budget - count < utf8_replacement_length) {
        break;
      }
      need = is_low_surrogate(p[1]) ? 4 : utf8_replacement_length;
    } else {
      need = 3;
    }
    if (need > budget - count) {
      break;
    }
    count += need;
    if (need == 4) {
      ++p;
    }
  }
  return count;
}

// The UTF-8 sequence of one character starting at *p (a surrogate pair
// counts as one); a lone surrogate becomes U+FFFD. Returns its length.
uint32_t encode_utf8(const char16_t *&p, char *sequence) {
  uint32_t code = *p++;
  // The second unit is consumed only when it completes a pair. 0xD83D 0xDE00 gives 0x10000 +
  // 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
  if (is_high_surrogate(code) && is_low_surrogate(*p)) {
    code = 0x10000 + ((code - 0xd800) << 10) + (*p++ - 0xdc00);
  } else if (is_high_surrogate(code) || is_low_surrogate(code)) {
    code = 0xfffd;
  }
  if (code < 0x80) {
    sequence[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    sequence[0] = static_cast<char>(0xc0 | (code >> 6));
    sequence[1] = static_cast<char>(0x80 | (code & 0x3f));
    return 2;
  }
  if (code < 0x10000) {
    sequence[0] = static_cast<char>(0xe0 | (code >> 12));
    sequence[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    sequence[2] = static_cast<char>(0x80 | (code & 0x3f));
    return 3;
  }
  sequence[0] = static_cast<char>(0xf0 | (code >> 18));
  sequence[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
  sequence[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
  sequence[3] = static_cast<char>(0x80 | (code & 0x3f));
  return 4;
}

void put_utf16(output &out, const directive &d, const char16_t *units) {
  uint32_t budget = d.precision == precision_absent ? utf16_budget_absent
                                                    : static_cast<uint32_t>(d.precision);
  // Measured before anything is written, because left padding needs the final length.
  uint32_t length = measure_utf16(units, budget);
  put_left_padding(out, d, length);
  const char16_t *p = units;
  for (uint32_t produced = 0; produced < length;) {
    char sequence[4];
    uint32_t sequence_length = encode_utf8(p, sequence);
    put_sequence(out, sequence, sequence_length);
    produced += sequence_length;
  }
  put_right_padding(out, d, length);
}

void put_string(output &out, const directive &d, const void *pointer) {
  if (pointer == nullptr) {
    // The text "(null)" appears whole or not at all: a precision below 6 leaves an empty field,
    // still padded to the width.
    bool shown = d.precision == precision_absent ||
                 static_cast<uint32_t>(d.precision) >= null_text_length;
    put_narrow(out, d, null_text, shown ? null_text_length : 0);
  } else if (d.flags & flag_utf16) {
    put_utf16(out, d, static_cast<const char16_t *>(pointer));
  } else {
    const char *text = static_cast<const char *>(pointer);
    uint32_t length = 0;
    // The precision is tested before the byte is read, so text with a precision needs no NUL
    // within that many bytes.
    while ((d.precision == precision_absent || length < static_cast<uint32_t>(d.precision)) &&
           text[length] != 0) {
      ++length;
    }
    put_narrow(out, d, text, length);
  }
}

void put_character(output &out, const directive &d, uint32_t value) {
  if (d.flags & flag_utf16) {
    const char16_t units[2] = {static_cast<char16_t>(value), 0};
    directive unlimited = d;
    // A precision does not apply to a character; kept, "%.1lc" would drop everything beyond ASCII.
    // A value of 0 acts as an empty string here, whereas the narrow branch below writes and counts
    // a 0 byte.
    unlimited.precision = precision_absent;
    put_utf16(out, unlimited, units);
  } else {
    const char byte = static_cast<char>(value);
    put_narrow(out, d, &byte, 1);
  }
}

// Writes n (below 10000) as exactly four digits into the bytes before end.
void emit_four_digits(char *end, uint32_t n) {
  for (int i = 1; i < 4; ++i) {
    end[-i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  end[-4] = static_cast<char>('0' + n);
}

uint32_t emit_four_digits_carry(char *end, uint32_t n) {
  emit_four_digits(end, n % 10000);
  return n / 10000;
}

// Decimal digits of a non-zero 64-bit value with 32-bit arithmetic only:
// its 16-bit quarters are carried through base-10000 groups, using
// 2^16 = 6|5536, 2^32 = 42|9496|7296 and 2^48 = 281|4749|7671|656.
char *decimal_digits_of(uint64_t v, char *end) {
  uint32_t q0 = static_cast<uint32_t>(v & 0xffff);
  uint32_t q1 = static_cast<uint32_t>((v >> 16) & 0xffff);
  uint32_t q2 = static_cast<uint32_t>((v >> 32) & 0xffff);
  uint32_t q3 = static_cast<uint32_t>(v >> 48);
  char *p = end;
  // Each sum collects what the quarters add to one group of four digits, lowest group first. This
  // one is the largest, at most 65535 * 13489 = 884001615, so it fits 32 bits. For 65536 only q1
  // is 1: the groups become 5536 and 0006, then zeros.
  uint32_t carry = emit_four_digits_carry(p, q0 + 5536 * q1 + 7296 * q2 + 656 * q3);
  p -= 4;
  carry = emit_four_digits_carry(p, carry + 6 * q1 + 9496 * q2 + 7671 * q3);
  p -= 4;
  carry = emit_four_digits_carry(p, carry + 42 * q2 + 4749 * q3);
  p -= 4;
  carry = emit_four_digits_carry(p, carry + 281 * q3);
  p -= 4;
  // What is left is at most 1844, the leading group of 2^64 - 1, so four digits suffice and the
  // total is 20.
  emit_four_digits(p, carry);
  p -= 4;
  // Strips the leading zeros of the fixed 20 digits; 65536 loses 15. A non-zero value stops the
  // loop at its first digit.
  for (uint32_t skipped = 0; skipped < decimal_digits && *p == '0'; ++skipped) {
    ++p;
  }
  return p;
}

// Takes shift bits per digit from the low end and writes backwards from end. A value of 0 gives no
// digits, and put_number supplies the "0" through its minimum digit count.
char *power_of_two_digits_of(uint64_t v, char *end, uint32_t shift, char case_bit) {
  char *p = end;
  uint64_t mask = (1u << shift) - 1;
  while (v != 0) {
    char digit = digit_table[v & mask];
    *--p = static_cast<char>(digit >= 'A' ? digit | case_bit : digit);
    v >>= shift;
  }
  return p;
}

uint64_t read_integer(const directive &d, va_list &args) {
  if (d.length == length_modifier::ll) {
    return va_arg(args, uint64_t);
  }
  uint32_t value = va_arg(args, uint32_t);
  bool is_signed = d.flags & flag_signed;
  switch (d.length) {
  case length_modifier::h:
    // The signed cast extends the sign to 64 bits, where put_number tests it: %hd of 0xFFFF
    // becomes -1, while %hu gives 65535.
    return is_signed ? static_cast<uint64_t>(static_cast<int16_t>(value)) : value & 0xffff;
  case length_modifier::hh:
    return is_signed ? static_cast<uint64_t>(static_cast<int8_t>(value)) : value & 0xff;
  default:
    return is_signed ? static_cast<uint64_t>(static_cast<int32_t>(value)) : value;
  }
}

void put_number(output &out, directive d, uint64_t value, char conversion) {
  char sign = 0;
  if (d.flags & flag_signed) {
    if (static_cast<int64_t>(value) < 0) {
      sign = '-';
      // Unsigned negation gives the magnitude even for the lowest int64_t, which becomes 2^63.
      value = 0 - value;
    } else if (d.flags & flag_plus) {
      sign = '+';
    } else if (d.flags & flag_space) {
      sign = ' ';
    }
  }
  // The sign's column leaves the width before zero filling is worked out: "%+05d" of 42 fills 4
  // columns and prints "+0042".
  if (sign != 0) {
    d.width = saturating_sub(d.width, 1);
  }

  char digit_buffer[digit_buffer_size];
  char *end = digit_buffer + digit_buffer_size;
  char *digits = end;
  if (value != 0) {
    if (conversion == 'o') {
      digits = power_of_two_digits_of(value, end, 3, 0);
    } else if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
      digits = power_of_two_digits_of(value, end, 4, d.flags & flag_lower_case ? lower_case_bit : 0);
    } else {
      digits = decimal_digits_of(value, end);
    }
  }
  uint32_t digit_count = static_cast<uint32_t>(end - digits);

  // From here field is the number of digits to print, leading zeros included. The default of 1
  // prints 0 as "0", while "%.0d" of 0 prints no digit.
  uint32_t field = d.precision == precision_absent ? 1 : static_cast<uint32_t>(d.precision);
  if (field < digit_count) {
    field = digit_count;
  }
  const char *prefix = "";
  if (d.flags & flag_alternate) {
    if (conversion == 'o') {
      // Octal gets one leading zero unless zeros already lead: "%#o" of 8 goes from "10" to "010",
      // while 0 stays "0" because its field of 1 already exceeds its digit count of 0.
      if (field == digit_count) {
        ++field;
      }
    } else if (field > 0) {
      // The prefix takes two columns from the width but is not part of field, so zeros go between
      // it and the digits: "%#010x" of 255 prints "0x000000ff".
      prefix = conversion == 'X' ? "0X" : "0x";
      d.width = saturating_sub(d.width, 2);
    }
  }
  // Zero filling widens the number itself, which leaves no space padding. It has to come after the
  // sign and prefix have been taken off the width.
  if ((d.flags & flag_zero) && field < d.width) {
    field = d.width;
  }
  uint32_t padding = saturating_sub(d.width, field);

  if (!(d.flags & flag_left)) {
    put_repeated(out, ' ', padding);
  }
  if (sign != 0) {
    put_byte(out, sign);
  }
  put_bytes(out, prefix, prefix[0] == 0 ? 0 : 2);
  put_repeated(out, '0', field - digit_count);
  put_bytes(out, digits, digit_count);
  if (d.flags & flag_left) {
    put_repeated(out, ' ', padding);
  }
}

// Carries out one directive whose conversion character is at position;
// false when there is no such conversion, which ends all formatting.
bool convert(output &out, directive d, char conversion, va_list &args) {
  bool wide = d.length == length_modifier::l;
  switch (conversion) {
  case 'c': {
    // Keeps only left alignment, so zeros, signs and "#" have no effect on characters or strings.
    d.flags &= flag_left;
    if (wide) {
      d.flags |= flag_utf16;
    }
    // A 64-bit argument must be fetched at its full size even though only its low part is used, or
    // the arguments after it would be read from the wrong place.
    uint32_t value = d.length == length_modifier::ll ? static_cast<uint32_t>(va_arg(args, uint64_t))
                                                      : va_arg(args, uint32_t);
    put_character(out, d, value);
    return true;
  }
  case 's':
    d.flags &= flag_left;
    if (wide) {
      d.flags |= flag_utf16;
    }
    put_string(out, d, va_arg(args, const void *));
    return true;
  case 'd':
  case 'i':
    d.flags = (d.flags & ~flag_alternate) | flag_signed;
    put_number(out, d, read_integer(d, args), conversion);
    return true;
  case 'u':
    // put_number gives a "0x" prefix to whatever is not octal, so "#" has to go for decimal
    // numbers. Sign flags may stay: without flag_signed they are ignored.
    d.flags &= ~flag_alternate;
    put_number(out, d, read_integer(d, args), conversion);
    return true;
  case 'x':
    d.flags |= flag_lower_case;
    put_number(out, d, read_integer(d, args), conversion);
    return true;
  case 'o':
  case 'X':
    put_number(out, d, read_integer(d, args), conversion);
    return true;
  case 'p':
    d.flags |= flag_lower_case;
    // Eight is a minimum, not a cut. Zero filling is not turned off for this default, so "%016p"
    // fills with zeros to 16 digits.
    if (d.precision == precision_absent) {
      d.precision = pointer_digits;
    }
    put_number(out, d, reinterpret_cast<uintptr_t>(va_arg(args, const void *)), conversion);
    return true;
  default:
    return false;
  }
}

}  // namespace

uint32_t bounded_vformat(char *buffer, uint32_t size, const char *format, va_list args) {
  va_list list;
  // Where va_list is an array type, the parameter has decayed to a pointer and cannot bind to the
  // va_list references below; the local copy can. It also leaves the caller's list where it was.
  va_copy(list, args);
  output out{buffer, size, 0};
  const char *p = format;
  while (*p != 0) {
    if (*p != '%') {
      put_byte(out, *p++);
      continue;
    }
    // Only "%%" without anything between prints a percent sign; "%5%" reaches convert as an
    // unknown conversion and ends the output.
    if (p[1] == '%') {
      put_byte(out, '%');
      p += 2;
      continue;
    }
    ++p;
    directive d = read_directive(p, list);
    // A format that ends inside a directive stops here too: convert refuses the NUL, so p never
    // moves beyond it.
    if (!convert(out, d, *p, list)) {
      break;
    }
    ++p;
  }
  va_end(list);
  // Puts the NUL after the text or, when cut, over the last byte. With size 4, "abcdef" leaves
  // "abc" and returns 6. The test keeps size - 1 from wrapping at size 0.
  if (size > 0) {
    buffer[out.n < size - 1 ? out.n : size - 1] = 0;
  }
  return out.n;
}

uint32_t bounded_format(char *buffer, uint32_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t length = bounded_vformat(buffer, size, format, args);
  va_end(args);
  return length;
}
