// Facts for the host, one line each: "<program> <key>=<value>\n". The
// host-side runner parses these lines; a key may repeat (a list of values).
#ifndef VARKO_TEST_REPORT_H
#define VARKO_TEST_REPORT_H

#include <stdint.h>

// Two-letter tag that starts every line of this program ("TK", "TL").
// Hidden: the programs reach their data pc-relative, never through a GOT.
extern "C" [[gnu::visibility("hidden")]] const char report_tag[];

void report_text(const char *key, const char *value);
void report_hex(const char *key, uint32_t value);
// A half-open range [start, end), written "0x<start>-0x<end>".
void report_range(const char *key, uint32_t start, uint32_t end);

// Runs of consecutive positions, each reported as a range under one key
// when it ends: the first `listed` of them; `count` counts them all. The
// key is passed at each call: a pointer kept in an initialised structure
// would be a link-time address.
struct range_runs {
  uint32_t listed;
  bool open;
  uint32_t start;
  uint32_t count;
};
// Position `position` is inside a run or not; a position outside ends the
// open run there.
void note_run(range_runs &runs, const char *key, bool inside, uint32_t position);
// Ends the open run, if any, at `end`.
void close_run(range_runs &runs, const char *key, uint32_t end);

#endif
