// The "video" option's request for a graphics mode.
#ifndef VARKO_UEFI_VIDEO_OPTIONS_H
#define VARKO_UEFI_VIDEO_OPTIONS_H

// Reads the value of a "video" option after its "efifb:" prefix. Keeps
// nothing that points into the text.
void parse_efifb_options(const char *text);

#endif
