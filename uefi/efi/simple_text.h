// The firmware console: simple text output (ConOut) and input (ConIn).
#ifndef VARKO_UEFI_EFI_SIMPLE_TEXT_H
#define VARKO_UEFI_EFI_SIMPLE_TEXT_H

#include "uefi/efi/types.h"

constexpr efi_guid efi_simple_text_output_protocol_guid = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr efi_guid efi_simple_text_input_protocol_guid = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// Marks the handles of the devices that the firmware's console writes to.
constexpr efi_guid efi_console_out_device_guid = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

struct efi_simple_text_output_mode {
  int32_t max_mode;
  int32_t mode;
  int32_t attribute;
  int32_t cursor_column;
  int32_t cursor_row;
  uint8_t cursor_visible;
};
// Five 4-byte integers and one byte make 21, padded to 24.
static_assert(sizeof(efi_simple_text_output_mode) == 24);

struct efi_simple_text_output_protocol {
  efi_status (*reset)(efi_simple_text_output_protocol *self, uint8_t extended_verification);
  // A line feed moves the cursor down without returning it to column 0, so a new line needs
  // "\r\n".
  efi_status (*output_string)(efi_simple_text_output_protocol *self, const char16 *string);
  efi_status (*test_string)(efi_simple_text_output_protocol *self, const char16 *string);
  efi_status (*query_mode)(efi_simple_text_output_protocol *self, uint32_t mode_number,
                           uint32_t *columns, uint32_t *rows);
  efi_status (*set_mode)(efi_simple_text_output_protocol *self, uint32_t mode_number);
  efi_status (*set_attribute)(efi_simple_text_output_protocol *self, uint32_t attribute);
  efi_status (*clear_screen)(efi_simple_text_output_protocol *self);
  efi_status (*set_cursor_position)(efi_simple_text_output_protocol *self, uint32_t column,
                                    uint32_t row);
  efi_status (*enable_cursor)(efi_simple_text_output_protocol *self, uint8_t visible);
  // Belongs to the firmware: callers read it and change the state through the functions above.
  efi_simple_text_output_mode *mode;
};
static_assert(sizeof(efi_simple_text_output_protocol) == 40);
static_assert(offsetof(efi_simple_text_output_protocol, output_string) == 4);

// A key with a character has scan_code 0; a key without one, such as an arrow, has unicode_char 0.
struct efi_input_key {
  uint16_t scan_code;
  char16 unicode_char;
};
static_assert(sizeof(efi_input_key) == 4);

struct efi_simple_text_input_protocol {
  efi_status (*reset)(efi_simple_text_input_protocol *self, uint8_t extended_verification);
  // Does not wait: EFI_NOT_READY means that no key is pending.
  efi_status (*read_key_stroke)(efi_simple_text_input_protocol *self, efi_input_key *key);
  efi_event wait_for_key;
};
static_assert(sizeof(efi_simple_text_input_protocol) == 12);

#endif
