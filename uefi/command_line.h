// The kernel command line, made from the image's UEFI load options.
#ifndef VARKO_UEFI_COMMAND_LINE_H
#define VARKO_UEFI_COMMAND_LINE_H

#include "uefi/efi/loaded_image.h"

// A new NUL-terminated UTF-8 command line in EfiLoaderData pool, owned by
// the caller; *size receives its buffer size (at least 1). Null when the
// pool is exhausted (*size is then not written).
char *command_line_from_load_options(const efi_loaded_image_protocol *image, uint32_t *size);

#endif
