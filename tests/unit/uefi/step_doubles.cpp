#include "tests/unit/uefi/step_doubles.h"

#include <cstring>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/boot_options.h"
#include "uefi/command_line.h"
#include "uefi/cpu_state.h"
#include "uefi/display_info.h"
#include "uefi/firmware.h"
#include "uefi/hand_over.h"
#include "uefi/initial_ramdisk.h"
#include "uefi/kernel_placement.h"
#include "uefi/random_seed.h"
#include "uefi/tpm_event_log.h"

// Set by tests to choose outcomes and written by the doubles to record what they were given.
step_script steps;

namespace {

void note(const std::string &step) {
  fake::firmware::current().note(step);
}

constexpr uint32_t kernel_text_offset = 0x8000;

}  // namespace

// Discards the whole script, so it has to run before a test sets its outcomes.
void reset_loader_state() {
  steps = step_script{};
  reset_loader_globals();
}

// The line is copied into pool memory, which the caller then owns. Both failures return null and
// leave the size unset.
char *command_line_from_load_options(const efi_loaded_image_protocol *image, uint32_t *size) {
  note("command_line_from_load_options");
  steps.loaded_image = image;
  if (steps.command_line_missing) {
    return nullptr;
  }
  void *line;
  // Counts the terminating zero, which c_str() supplies and the copy below includes.
  uint32_t length = static_cast<uint32_t>(steps.command_line.size()) + 1;
  if (boot_services()->allocate_pool(efi_loader_data, length, &line) != efi_success) {
    return nullptr;
  }
  std::memcpy(line, steps.command_line.c_str(), length);
  *size = length;
  return static_cast<char *>(line);
}

efi_status parse_boot_options(const char *command_line) {
  note("parse_boot_options");
  // A std::string cannot be built from a null pointer, so a null line is recorded as a text of its
  // own.
  steps.parsed_lines.push_back(command_line != nullptr ? command_line : "(null)");
  // The line has just been added, so calls count from 1: a value of 2 fails the second call, and 0
  // fails none.
  if (steps.parsed_lines.size() == steps.parse_fails_on_call) {
    return steps.parse_status;
  }
  return efi_success;
}

efi_status place_kernel_image(uint32_t *kernel_destination, uint32_t *kernel_alloc_size,
                              uint32_t *reserve_addr, uint32_t *reserve_size,
                              efi_loaded_image_protocol *, efi_handle) {
  note("place_kernel_image");
  // A scripted failure returns before anything is allocated and leaves the output parameters
  // unset.
  if (steps.place_status != efi_success) {
    return steps.place_status;
  }
  efi_physical_address window;
  efi_status status = boot_services()->allocate_pages(
      efi_allocate_any_pages, efi_loader_data, kernel_window_size / efi_page_size, &window);
  if (status != efi_success) {
    return status;
  }
  steps.reserve_addr = static_cast<uint32_t>(window);
  // The kernel goes 0x8000 bytes into the window: a window at 0x40000000 gives 0x40008000. Both
  // addresses stay in steps so that later steps can be checked against them.
  steps.kernel_destination = steps.reserve_addr + kernel_text_offset;
  *kernel_destination = steps.kernel_destination;
  *kernel_alloc_size = 0;
  *reserve_addr = steps.reserve_addr;
  *reserve_size = kernel_window_size;
  return efi_success;
}

efi_status check_cpu_and_record_entry_state() {
  note("check_cpu_and_record_entry_state");
  return steps.cpu_status;
}

display_info *alloc_display_info_table() {
  note("alloc_display_info_table");
  if (steps.display_record_missing) {
    return nullptr;
  }
  void *record;
  boot_services()->allocate_pool(efi_acpi_reclaim_memory, sizeof(display_info), &record);
  std::memset(record, 0, sizeof(display_info));
  boot_services()->install_configuration_table(&display_info_table_guid, record);
  steps.display = static_cast<display_info *>(record);
  return steps.display;
}

efi_status select_display_mode(display_info *, const efi_guid *, uint32_t handles_size) {
  note("select_display_mode");
  steps.handles_size = handles_size;
  return steps.select_display_status;
}

void remove_display_info_table(display_info *info) {
  note(info != nullptr ? "remove_display_info_table" : "remove_display_info_table(null)");
  if (info != nullptr) {
    boot_services()->install_configuration_table(&display_info_table_guid, nullptr);
    boot_services()->free_pool(info);
  }
}

void publish_tpm_event_log() {
  note("publish_tpm_event_log");
}

efi_status load_initial_ramdisk(efi_loaded_image_protocol *, uint32_t soft_limit,
                                uint32_t hard_limit, initrd_record **record_out) {
  // Only the log tells whether the caller asked for a record; nothing is written through the
  // pointer.
  note(record_out == nullptr ? "load_initial_ramdisk" : "load_initial_ramdisk(record out)");
  steps.initrd_soft_limit = soft_limit;
  steps.initrd_hard_limit = hard_limit;
  return steps.initrd_status;
}

efi_status gather_random_seed() {
  note("gather_random_seed");
  return steps.random_seed_status;
}

efi_status build_tree_and_hand_over(efi_handle image_handle, efi_loaded_image_protocol *image,
                                    uint32_t kernel_destination, char *command_line) {
  note("build_tree_and_hand_over");
  steps.hand_over_image_handle = image_handle;
  steps.hand_over_image = image;
  steps.hand_over_kernel_destination = kernel_destination;
  steps.hand_over_command_line = command_line;
  // Taken at the moment of the call, because the global can change afterwards.
  steps.novamap_at_hand_over = option_novamap;
  // Lets a test choose whether the caller finds that leaving boot services was already attempted
  // when this step returns.
  exit_boot_services_attempted = steps.hand_over_attempted_exit;
  return steps.hand_over_status;
}
