// Values shared by the hypervisor-call test's assembly and C++.
#ifndef VARKO_TEST_HYP_CALL_TEST_H
#define VARKO_TEST_HYP_CALL_TEST_H

// r2-r12 enter each call as this plus their number.
#define HC_REGISTER_PATTERN 0xa5a50000
// r0 that the test's own HYP trap handler returns.
#define HC_TRAP_MARKER 0x7e57ab1e

#endif
