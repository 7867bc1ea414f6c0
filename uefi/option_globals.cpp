// The option globals with their values before the command line is parsed.
#include "uefi/boot_options.h"

int32_t console_log_level = console_level_default;
// Set from the start: this loader never randomises the kernel's address.
uint8_t option_nokaslr = 1;
uint8_t option_noinitrd = 0;
uint8_t option_nochunk = 0;
uint8_t option_novamap = 0;
uint8_t option_disable_early_pci_dma = 0;
uint8_t spare_option_flag = 0;
