// Output and exit through the debug monitor's semihosting interface, which
// QEMU provides on every machine and in every privileged mode (svc 0x123456
// in A32 state). The test programs have no other way to talk to the host.
#ifndef VARKO_TEST_SEMIHOSTING_H
#define VARKO_TEST_SEMIHOSTING_H

#include <stdint.h>

// Writes a NUL-terminated string to the host's console.
void semihosting_write(const char *text);

// Ends the emulation: QEMU exits 0 when passed, 1 otherwise.
[[noreturn]] void semihosting_exit(bool passed);

#endif
