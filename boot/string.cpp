// The C string and memory routines of the image, byte by byte: they run
// with the MMU off (no unaligned access) on every core of the processor
// table, and no copy the image makes is large enough to need more.
#include "boot/string_routines.h"

extern "C" void *memcpy(void *dest, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dest);
  auto *s = static_cast<const unsigned char *>(src);
  while (n-- != 0) {
    *d++ = *s++;
  }
  return dest;
}

extern "C" void *memmove(void *dest, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dest);
  auto *s = static_cast<const unsigned char *>(src);
  // Copying upwards is safe when dest lies at or below src, or past its end; otherwise memcpy
  // would overwrite source bytes it has not read yet.
  if (d <= s || d >= s + n) {
    return memcpy(dest, src, n);
  }
  // n is already lowered when the body runs, so the copy goes from index n - 1 down to 0: with
  // dest = src + 1 and n = 3, bytes 2, 1, 0.
  while (n-- != 0) {
    d[n] = s[n];
  }
  return dest;
}

extern "C" void *memset(void *s, int c, size_t n) {
  auto *p = static_cast<unsigned char *>(s);
  while (n-- != 0) {
    *p++ = static_cast<unsigned char>(c);
  }
  return s;
}

extern "C" int memcmp(const void *a, const void *b, size_t n) {
  auto *x = static_cast<const unsigned char *>(a);
  auto *y = static_cast<const unsigned char *>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

extern "C" void *memchr(const void *s, int c, size_t n) {
  auto *p = static_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == static_cast<unsigned char>(c)) {
      return const_cast<unsigned char *>(p + i);
    }
  }
  return nullptr;
}

extern "C" size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n] != '\0') {
    ++n;
  }
  return n;
}

extern "C" size_t strnlen(const char *s, size_t max) {
  size_t n = 0;
  // The bound is tested first, so s[max] is never read.
  while (n < max && s[n] != '\0') {
    ++n;
  }
  return n;
}

extern "C" int strncmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    // Both strings end here; bytes after the terminator do not count.
    if (x == '\0') {
      break;
    }
  }
  return 0;
}

extern "C" int strcmp(const char *a, const char *b) {
  // The largest size_t stands for no bound: the first difference or the shared terminator ends the
  // comparison.
  return strncmp(a, b, size_t(-1));
}

extern "C" char *strrchr(const char *s, int c) {
  const char *last = nullptr;
  // The comparison comes before the end check, so a search for '\0' finds the terminator itself.
  do {
    if (*s == static_cast<char>(c)) {
      last = s;
    }
  } while (*s++ != '\0');
  return const_cast<char *>(last);
}

extern "C" char *strstr(const char *haystack, const char *needle) {
  size_t n = strlen(needle);
  // An empty needle matches at once, even in an empty haystack. Near the end, strncmp stops at the
  // haystack's terminator and reads no further.
  for (; *haystack != '\0' || n == 0; ++haystack) {
    if (strncmp(haystack, needle, n) == 0) {
      return const_cast<char *>(haystack);
    }
  }
  return nullptr;
}
