// What xz_unpack_buffer reports, word for word: the text a user sees when
// the boot stops.
#ifndef VARKO_TESTS_UNIT_UNPACK_MESSAGES_H
#define VARKO_TESTS_UNIT_UNPACK_MESSAGES_H

inline constexpr const char *kOutOfMemory = "XZ decompressor ran out of memory";
inline constexpr const char *kNotXz = "Input is not in the XZ format (wrong magic bytes)";
inline constexpr const char *kUnsupported =
    "Input was encoded with settings that are not supported by this XZ decoder";
inline constexpr const char *kCorrupt = "XZ-compressed data is corrupt";
inline constexpr const char *kBug = "Bug in the XZ decompressor";

#endif
