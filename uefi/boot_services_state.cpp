/*
 * Defines the flag for an attempted boot services exit, initially false.
 */
#include "uefi/boot_services_state.h"

bool exit_boot_services_attempted = false;
