// The C string and memory routines with their standard meaning. The image
// has no C library: boot/string.cpp provides them for both sides of the image and
// for the libraries.
#ifndef VARKO_STRING_ROUTINES_H
#define VARKO_STRING_ROUTINES_H

#include <stddef.h>

#if __STDC_HOSTED__
// Unit tests on the host use the C library's, whose C++ declarations differ.
#include <string.h>
#else

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);

#ifdef __cplusplus
}
#endif

#endif

#endif
