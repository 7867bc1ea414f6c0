#include "uefi/command_line.h"

#include "uefi/bounded_format.h"
#include "uefi/char_class.h"
#include "uefi/firmware.h"
#include "uefi/log.h"
#include "uefi/tpm_event_log.h"
#include "uefi/utf16.h"

command_line_length measure_command_line(const char16 *units, uint32_t unit_count) {
  uint32_t count = 0;
  uint32_t cut = 0;
  bool quoted = false;
  for (uint32_t i = 0; i < unit_count; ++i) {
    char16 unit = units[i];
    if (unit == 0 || unit == '\n') {
      break;
    }
    if (unit < 0x80) {
      if (unit == '"') {
        quoted = !quoted;
      } else if (!quoted && is_white_space(unit)) {
        cut = count;
      }
      count += 1;
    } else if (unit < 0x800) {
      count += 2;
    } else if (!is_high_surrogate(unit)) {
      count += 3;
    } else if (i + 1 == unit_count) {
      // Half a character at the very end: the formatter writes nothing for
      // it either.
    } else if (is_low_surrogate(units[i + 1])) {
      count += 4;
      ++i;
    } else {
      count += 3;
    }
    if (count >= command_line_limit) {
      return {cut, true};
    }
  }
  return {count, false};
}

char *command_line_from_load_options(const efi_loaded_image_protocol *image, uint32_t *size) {
  const auto *options = static_cast<const char16 *>(image->load_options);
  // The raw bytes, as the firmware stored them; the boot goes on whatever
  // the measurement's result.
  if (options != nullptr && image->load_options_size != 0) {
    tpm_measure_data(reinterpret_cast<uintptr_t>(options), image->load_options_size,
                     tpm_event_load_options);
  }
  uint32_t unit_count = options != nullptr ? image->load_options_size / sizeof(char16) : 0;
  command_line_length line = measure_command_line(options, unit_count);
  if (line.truncated) {
    log_printf(LOG_LEVEL_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
               static_cast<int32_t>(line.length));
  }
  void *buffer = nullptr;
  if (boot_services()->allocate_pool(efi_loader_data, line.length + 1, &buffer) != efi_success) {
    return nullptr;
  }
  // The precision is the counted length, so the formatter reads no unit
  // beyond the ones counted.
  bounded_format(static_cast<char *>(buffer), line.length + 1, "%.*ls",
                 static_cast<int32_t>(line.length), options);
  *size = line.length + 1;
  return static_cast<char *>(buffer);
}

void load_options_hook(const char16 **, uint32_t *) {}
