#include "uefi/video_options.h"

// The loader does not choose graphics modes yet: the request is accepted
// and left unused, so a "video=efifb:" option never fails a boot.
void parse_efifb_options(const char *) {}
