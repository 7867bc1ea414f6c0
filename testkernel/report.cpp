/*
 * Builds each line in a stack buffer, tag and key first, and sends it with one semihosting write.
 * The run functions turn a sequence of positions into ranges: note_run opens a run and has
 * close_run print and count it. A run still open after the last position is reported only if the
 * caller closes it.
 */
#include "testkernel/report.h"

#include "testkernel/semihosting.h"

namespace {

// Long enough for a tag, a key and a range; longer text is cut, the line
// end never is.
constexpr unsigned line_capacity = 160;

struct line_buffer {
  // The two bytes beyond the capacity are kept for the newline and the NUL.
  char text[line_capacity + 2];
  unsigned length;
};

void append(line_buffer &line, const char *text) {
  for (; *text != '\0' && line.length < line_capacity; ++text) {
    line.text[line.length++] = *text;
  }
}

void append_hex(line_buffer &line, uint32_t value) {
  char digits[11] = "0x";
  for (int i = 0; i < 8; ++i) {
    // Highest nibble first: i = 0 shifts by 28, i = 7 by 0, so 0x1f becomes 0x0000001f.
    const uint32_t nibble = (value >> (28 - 4 * i)) & 0xf;
    digits[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
  }
  digits[10] = '\0';
  append(line, digits);
}

line_buffer start_line(const char *key) {
  line_buffer line;
  line.length = 0;
  append(line, report_tag);
  append(line, " ");
  append(line, key);
  append(line, "=");
  return line;
}

void finish_line(line_buffer &line) {
  line.text[line.length++] = '\n';
  line.text[line.length] = '\0';
  semihosting_write(line.text);
}

}  // namespace

void report_text(const char *key, const char *value) {
  line_buffer line = start_line(key);
  append(line, value);
  finish_line(line);
}

void report_hex(const char *key, uint32_t value) {
  line_buffer line = start_line(key);
  append_hex(line, value);
  finish_line(line);
}

void report_range(const char *key, uint32_t start, uint32_t end) {
  line_buffer line = start_line(key);
  append_hex(line, start);
  append(line, "-");
  append_hex(line, end);
  finish_line(line);
}

// Inside at 0x100 and 0x104, then outside at 0x108, gives the range 0x100-0x108; further outside
// positions find no open run and change nothing.
void note_run(range_runs &runs, const char *key, bool inside, uint32_t position) {
  if (inside && !runs.open) {
    runs.open = true;
    runs.start = position;
  } else if (!inside) {
    close_run(runs, key, position);
  }
}

void close_run(range_runs &runs, const char *key, uint32_t end) {
  if (!runs.open) {
    return;
  }
  runs.open = false;
  if (runs.count < runs.listed) {
    report_range(key, runs.start, end);
  }
  ++runs.count;
}
