// libfdt's bounds check on strnlen: the image stops there; a test fails
// loudly instead of reading on.
#include <cstdio>
#include <cstdlib>

extern "C" void report_buffer_overflow(const char *routine) {
  std::fprintf(stderr, "buffer overflow reported by %s\n", routine);
  std::abort();
}
