// Runs the XZ Embedded decoder over one whole stream in a single call.
#ifndef VARKO_BOOT_XZ_UNPACK_H
#define VARKO_BOOT_XZ_UNPACK_H

#include <stdint.h>

extern "C" {
using unpack_error_fn = void (*)(const char *message);

// Decodes the XZ stream at input into output, which must receive exactly
// output_length bytes; input_length may count bytes after the stream,
// which are not read. Returns 0, or calls error once with the reason and
// returns -1. The scratch heap is rewound either way.
int32_t xz_unpack_buffer(const uint8_t *input, uint32_t input_length, uint8_t *output,
                         uint32_t output_length, unpack_error_fn error);
}

#endif
