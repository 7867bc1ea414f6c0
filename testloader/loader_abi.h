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

// Registers the image is not given a value in hold this plus their number
// times 0x100. The low five bits read as HYP: an image that takes such a
// register for its entry CPSR goes down the HYP path and fails visibly.
#define REGISTER_POISON 0xbad0001a
#define REGISTER_POISON_STEP 0x100

#endif
