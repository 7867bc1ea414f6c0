#include "uefi/boot_options.h"

int32_t console_log_level = 7;
uint8_t option_novamap = 0;
