#include "boot/xz_unpack.h"

#include "boot/crc32.h"

extern "C" {
#include "xz.h"
}

namespace {

const char *message_for(enum xz_ret result) {
  switch (result) {
    case XZ_MEM_ERROR:
      return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
      return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
      return "XZ-compressed data is corrupt";
    default:
      return "Bug in the XZ decompressor";
  }
}

}  // namespace

extern "C" int32_t xz_unpack_buffer(const uint8_t *input, uint32_t input_length,
                                    uint8_t *output, uint32_t output_length,
                                    unpack_error_fn error) {
  xz_crc32_init();
  struct xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0);
  if (decoder == nullptr) {
    error("XZ decompressor ran out of memory");
    return -1;
  }
  // The output is bounded by the size the image records: a damaged stream
  // must not write past the kernel's place.
  struct xz_buf buffer = {input, 0, input_length, output, 0, output_length};
  enum xz_ret result = xz_dec_run(decoder, &buffer);
  xz_dec_end(decoder);

  if (result == XZ_STREAM_END && buffer.out_pos == output_length) {
    return 0;
  }
  // A stream that ends short of the recorded size is as damaged as one that
  // runs past it.
  error(result == XZ_STREAM_END ? "XZ-compressed data is corrupt" : message_for(result));
  return -1;
}
