// Numbers shared by the loader's assembly and its C++: the kinds of
// exception it reports. Valid in C++ and in assembly.
#ifndef VARKO_TEST_LOADER_ABI_H
#define VARKO_TEST_LOADER_ABI_H

#define EXCEPTION_RESET 0
#define EXCEPTION_UNDEFINED 1
#define EXCEPTION_SUPERVISOR_CALL 2  // any call but the debug monitor's
#define EXCEPTION_PREFETCH_ABORT 3
#define EXCEPTION_DATA_ABORT 4
#define EXCEPTION_UNUSED 5
#define EXCEPTION_IRQ 6
#define EXCEPTION_FIQ 7
#define EXCEPTION_HANDOFF_RETURNED 8  // the hand-over entry came back

// Registers the image is not given a value in hold this plus their number.
#define REGISTER_POISON 0xbad00000

#endif
