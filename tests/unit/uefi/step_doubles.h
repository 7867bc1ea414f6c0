// Doubles for the loader's other steps that the entry and the boot sequence
// call. Each notes its call in the fake firmware's log, so one log shows the
// order of steps and firmware calls, and does what the script below tells it.
#ifndef VARKO_TESTS_UEFI_STEP_DOUBLES_H
#define VARKO_TESTS_UEFI_STEP_DOUBLES_H

#include <string>
#include <vector>

#include "uefi/efi/loaded_image.h"
#include "uefi/kernel_placement.h"

struct display_info;

struct step_script {
  // command_line_from_load_options: this line in fresh pool, or null.
  bool command_line_missing = false;
  std::string command_line;
  // parse_boot_options: the status of the nth call (1-based), else success.
  uint32_t parse_fails_on_call = 0;
  efi_status parse_status = efi_out_of_resources;
  // place_kernel_image: on success it takes a real 32 MiB window from the
  // fake firmware, with the kernel 0x8000 into it.
  efi_status place_status = efi_success;
  efi_status cpu_status = efi_success;
  // alloc_display_info_table: a 64-byte record published under
  // display_info_table_guid, or null.
  bool display_record_missing = false;
  efi_status select_display_status = efi_success;
  efi_status initrd_status = efi_success;
  efi_status random_seed_status = efi_success;
  efi_status hand_over_status = efi_load_error;
  // build_tree_and_hand_over fails after calling ExitBootServices.
  bool hand_over_attempted_exit = false;

  // What the doubles saw.
  const efi_loaded_image_protocol *loaded_image = nullptr;
  std::vector<std::string> parsed_lines;  // "(null)" for a null line
  uint32_t kernel_destination = 0;
  uint32_t reserve_addr = 0;
  uint32_t handles_size = 0;
  uint32_t initrd_soft_limit = 0;
  uint32_t initrd_hard_limit = 0;
  display_info *display = nullptr;
  char *hand_over_command_line = nullptr;
  efi_handle hand_over_image_handle = nullptr;
  const efi_loaded_image_protocol *hand_over_image = nullptr;
  uint32_t hand_over_kernel_destination = 0;
  uint8_t novamap_at_hand_over = 0;
};

extern step_script steps;

// A fresh script, and the loader's globals at their initial values.
void reset_loader_state();

#endif
