// Number parsers for the values of command-line options. None skips
// leading white space or a plus sign; a text that does not begin with a
// digit of the base gives 0 with the end position at its start. The end
// position is that of the first character not taken into the number.
#ifndef VARKO_UEFI_NUMBER_PARSING_H
#define VARKO_UEFI_NUMBER_PARSING_H

#include <stdint.h>

// Base 0 picks the base from the text: "0x" or "0X" followed by a
// hexadecimal digit is base 16 (prefix skipped), any other leading "0"
// base 8, anything else base 10. The value wraps modulo 2^64. end may be
// null.
uint64_t parse_unsigned_number(const char *text, const char **end, uint32_t base);

// A leading "-" negates; the result is the low 32 bits.
int32_t parse_signed_number(const char *text, const char **end, uint32_t base);

enum class int_list_item : uint8_t {
  none = 0,   // no number: empty text, or no digit after an optional "-"
  last = 1,   // a number not followed by "," or "-"
  more = 2,   // a number followed by ",", which the cursor has passed
  range = 3,  // a number followed by "-"; the cursor stays on the "-"
};

// Reads one item of an integer list (base 0, optional "-") at *cursor and
// advances the cursor past its digits. value may be null.
int_list_item parse_int_list_item(const char **cursor, int32_t *value);

// Reads a comma-separated list of integers and ranges "a-b" (a to b
// inclusive) into ints[1] to ints[nints - 1] and the number of values into
// ints[0]. A range that does not fit is stored as far as it fits and ends
// parsing, but its values are all counted, so the count can exceed
// nints - 1. With nints 0 only ints[0] is written, and it ends as the
// number of values in the text. The count saturates at INT32_MAX. Returns
// where parsing stopped.
const char *parse_int_list(const char *text, int32_t nints, int32_t *ints);

// A number (base 0) optionally followed by one of K, M, G, T, P, E in
// either case, which shifts it left by 10, 20, ... 60 bits (bits shifted
// out are lost) and is taken into the end position.
uint64_t parse_size_with_suffix(const char *text, const char **end);

#endif
