/*
 * Reads the kernel command line argument by argument and records the few it recognises in global
 * option variables, skipping all others. parse_boot_options works on a pool copy because splitting
 * writes NUL bytes into the string; apply_boot_options then alternates split_next_argument and
 * apply_argument until the line ends or a bare "--" appears. Arguments take effect from left to
 * right, so the log level keeps the last setting: "quiet efi=debug" leaves 10, "efi=debug quiet"
 * leaves 4.
 */
#include "uefi/boot_options.h"

#include "boot/string_routines.h"
#include "uefi/char_class.h"
#include "uefi/command_line.h"
#include "uefi/firmware.h"
#include "uefi/video_options.h"

namespace {

constexpr char video_prefix[] = "efifb:";
constexpr size_t video_prefix_length = sizeof(video_prefix) - 1;

bool is_named(const char *name, const char *option) {
  return strcmp(name, option) == 0;
}

// Every "efi" option sets the flags its list names; nochunk, the spare flag
// and a later "no_" item also clear what an earlier option set.
void apply_efi_items(const char *list) {
  option_nochunk = list_has_option(list, "nochunk");
  option_novamap |= list_has_option(list, "novamap");
  spare_option_flag = 0;
  if (list_has_option(list, "disable_early_pci_dma")) {
    option_disable_early_pci_dma = 1;
  }
  // Tested after the positive form, so a list holding both ends with 0, whatever their order in
  // it.
  if (list_has_option(list, "no_disable_early_pci_dma")) {
    option_disable_early_pci_dma = 0;
  }
  if (list_has_option(list, "debug")) {
    console_log_level = console_level_debug;
  }
}

void apply_argument(const char *name, const char *value) {
  if (is_named(name, "nokaslr")) {
    option_nokaslr = 1;
  } else if (is_named(name, "quiet")) {
    console_log_level = console_level_quiet;
  } else if (is_named(name, "noinitrd")) {
    option_noinitrd = 1;
  } else if (is_named(name, "efi")) {
    if (value != nullptr) {
      apply_efi_items(value);
    }
  } else if (is_named(name, "video")) {
    // Arguments split at their first "=" only: "video=efifb:mode=0" arrives with the value
    // "efifb:mode=0", and "mode=0" is passed on.
    if (value != nullptr && strncmp(value, video_prefix, video_prefix_length) == 0) {
      parse_efifb_options(value + video_prefix_length);
    }
  }
}

}  // namespace

efi_status parse_boot_options(const char *command_line) {
  if (command_line == nullptr) {
    return efi_success;
  }
  // A longer line is cut here, even inside an argument, and the limit less one leaves room for the
  // NUL added below.
  uint32_t length = strnlen(command_line, command_line_limit - 1);
  void *copy = nullptr;
  efi_status status = boot_services()->allocate_pool(efi_loader_data, length + 1, &copy);
  if (status != efi_success) {
    return status;
  }
  char *line = static_cast<char *>(copy);
  memcpy(line, command_line, length);
  line[length] = '\0';
  apply_boot_options(line);
  // Nothing keeps a pointer into the copy.
  boot_services()->free_pool(copy);
  return efi_success;
}

void apply_boot_options(char *line) {
  char *position = skip_whitespace(line);
  while (*position != '\0') {
    char *name = nullptr;
    char *value = nullptr;
    position = split_next_argument(position, &name, &value);
    // "--" hands the rest of the line to the kernel's own programs; with a
    // value it is an ordinary argument.
    if (value == nullptr && is_named(name, "--")) {
      return;
    }
    apply_argument(name, value);
  }
}

// For efi="debug,novamap" quiet, the scan ends with length 19 and equals 3. The value then starts
// at index 5, the quote at index 18 becomes NUL, and the result points at "quiet".
char *split_next_argument(char *position, char **name, char **value) {
  char *start = position;
  bool quoted = *start == '"';
  if (quoted) {
    ++start;
  }
  bool in_quote = quoted;
  uint32_t length = 0;
  // Index of the first "=" that splits; one at the very start does not.
  uint32_t equals = 0;
  for (;; ++length) {
    char c = start[length];
    if (c == '\0' || (!in_quote && is_white_space(c))) {
      break;
    }
    if (c == '=' && equals == 0) {
      equals = length;
    } else if (c == '"') {
      in_quote = !in_quote;
    }
  }
  // Drops a double quote that closes the argument.
  auto drop_closing_quote = [start, length] {
    if (length > 0 && start[length - 1] == '"') {
      start[length - 1] = '\0';
    }
  };

  *name = start;
  *value = nullptr;
  if (equals != 0) {
    start[equals] = '\0';
    *value = start + equals + 1;
    if (**value == '"') {
      ++*value;
      drop_closing_quote();
    }
  }
  if (quoted) {
    drop_closing_quote();
  }
  // Taken from length, because the NUL bytes written above would stop a new scan early. Only white
  // space is stepped over, so the result never passes the string's own NUL.
  char *terminator = start + length;
  if (is_white_space(*terminator)) {
    *terminator++ = '\0';
  }
  return skip_whitespace(terminator);
}

bool list_has_option(const char *list, const char *option) {
  size_t option_length = strlen(option);
  const char *item = list;
  while (*item != '\0') {
    // The item must also end where option ends: "debugger" is not "debug". Comparing at item
    // starts only keeps "no_disable_early_pci_dma" from matching "disable_early_pci_dma".
    if (strncmp(item, option, option_length) == 0 &&
        (item[option_length] == ',' || item[option_length] == '\0')) {
      return true;
    }
    while (*item != '\0' && *item++ != ',') {
    }
  }
  return false;
}

char *skip_whitespace(char *position) {
  while (is_white_space(*position)) {
    ++position;
  }
  return position;
}

bool spare_option_flag_clear() {
  return spare_option_flag == 0;
}
