/* libfdt's environment in the unit tests, found ahead of the image's own.
 * The tests run on the host's C library, whose C++ string declarations
 * (const overloads of memchr, strstr, strrchr) cannot stand beside the
 * image's plain ones in one translation unit. So the host's declarations
 * stand in for boot/string_routines.h, and the image's environment does
 * the rest unchanged. */
#ifndef VARKO_TESTS_HOST_FDT_ENV_H
#define VARKO_TESTS_HOST_FDT_ENV_H

#include <string.h>

#define VARKO_STRING_ROUTINES_H
#include "deps/libfdt_env.h"

#endif
