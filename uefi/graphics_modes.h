// What a graphics mode's information says, read without the firmware: is
// it usable, its bits per pixel and colour positions, and how it compares
// with the "video" option's request.
#ifndef VARKO_UEFI_GRAPHICS_MODES_H
#define VARKO_UEFI_GRAPHICS_MODES_H

#include <stdint.h>

#include "uefi/efi/graphics_output.h"
#include "uefi/video_options.h"

// A usable mode has a linear frame buffer: red-green-blue, blue-green-red
// or bit-mask pixels. Compared unsigned, so that no value with the high
// bit set, which names no format, passes as one.
bool is_usable_pixel_format(uint32_t pixel_format);

// The bits per pixel that modes are compared and listed by: 32, or for
// bit-mask pixels the span from the lowest to the highest bit of the four
// masks together (0 with no bit at all).
uint8_t pixel_bits_for_format(uint32_t pixel_format, const efi_pixel_bitmask &pixel_information);

// The lowest bit of a colour mask and the span to its highest bit (gaps
// inside count); 0 and 0 for an empty mask.
void mask_to_position_size(uint32_t mask, uint8_t *position_out, uint8_t *size_out);

// Copies an information block that the firmware handed out (size bytes
// at info) into *copy; false when there is no block or it is shorter than
// the structure, and then the answer counts as a failed query.
bool copy_mode_information(const efi_graphics_output_mode_information *info, uint32_t size,
                           efi_graphics_output_mode_information *copy);

// A resolution request's match: width and height equal, and the format and
// the bits per pixel equal unless the request leaves them open.
bool mode_matches_request(const display_mode_request_record &request,
                          const efi_graphics_output_mode_information &mode);

// "auto": the larger area wins, and on an equal area the more bits per
// pixel; a full tie keeps the earlier best.
bool beats_best_mode(const efi_graphics_output_mode_information &candidate,
                     const efi_graphics_output_mode_information &best);

#endif
