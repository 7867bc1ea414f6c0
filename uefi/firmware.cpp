/*
 * Defines the shared table pointer, null until the entry point stores it.
 */
#include "uefi/firmware.h"

efi_system_table *system_table = nullptr;
