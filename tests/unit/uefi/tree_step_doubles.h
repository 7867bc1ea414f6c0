// Doubles for the loader's other steps that the kernel's tree and the exit
// call: the Secure Boot state, the "dtb=" file and the PCI bus-master stop.
// Each notes its call in the fake firmware's log and does what the script
// below tells it.
#ifndef VARKO_TESTS_UEFI_TREE_STEP_DOUBLES_H
#define VARKO_TESTS_UEFI_TREE_STEP_DOUBLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/efi/types.h"
#include "uefi/secure_boot.h"

struct tree_step_script {
  secure_boot_state secure_boot = secure_boot_disabled;
  // load_files_from_command_line: this status; on success the bytes of
  // dtb_file in fresh pages below the hard limit.
  efi_status dtb_status = efi_not_ready;
  std::vector<uint8_t> dtb_file;

  // What the doubles saw.
  std::u16string dtb_option;
  uint32_t dtb_soft_limit = 0, dtb_hard_limit = 0;
  uint32_t dtb_address = 0;
};

extern tree_step_script tree_steps;

#endif
