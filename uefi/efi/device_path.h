// Device paths and the protocol that makes them from text.
#ifndef VARKO_UEFI_EFI_DEVICE_PATH_H
#define VARKO_UEFI_EFI_DEVICE_PATH_H

#include "uefi/efi/types.h"

// One node; a path is a sequence of nodes ending in an end node. The
// length is little-endian and unaligned, hence the two bytes.
struct efi_device_path {
  uint8_t type;
  uint8_t sub_type;
  uint8_t length[2];
};
static_assert(sizeof(efi_device_path) == 4);

// Node types and subtypes.
inline constexpr uint8_t efi_media_device_path = 0x04;
inline constexpr uint8_t efi_media_vendor_dp = 0x03;
// A file-path node: the rest of the node is a NUL-terminated UTF-16 path
// on the volume.
inline constexpr uint8_t efi_media_file_path_dp = 0x04;
inline constexpr uint8_t efi_end_device_path = 0x7f;
inline constexpr uint8_t efi_end_entire_device_path = 0xff;

constexpr efi_guid efi_device_path_protocol_guid = {
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr efi_guid efi_device_path_from_text_protocol_guid = {
    0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};

struct efi_device_path_from_text_protocol {
  efi_device_path *(*convert_text_to_device_node)(const char16 *text);
  efi_device_path *(*convert_text_to_device_path)(const char16 *text);
};
static_assert(sizeof(efi_device_path_from_text_protocol) == 8);

#endif
