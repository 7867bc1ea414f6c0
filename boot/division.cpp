// Integer division for cores without a divide instruction: the run-time
// routines of the ARM EABI that the compiler calls for / and %. Plain
// shift-and-subtract in C++, so they run on every core of the processor
// table. A quotient and its remainder come back in r0 and r1, which is how
// the procedure-call standard returns a 64-bit value: low word quotient,
// high word remainder.
#include <stdint.h>

#include "boot/halt.h"

namespace {

uint64_t pack(uint32_t quotient, uint32_t remainder) {
  return quotient | static_cast<uint64_t>(remainder) << 32;
}

uint64_t divide_unsigned(uint32_t dividend, uint32_t divisor) {
  if (divisor == 0) {
    report_division_by_zero();
  }
  uint32_t quotient = 0;
  uint32_t remainder = 0;
  // After k steps the remainder holds at most k bits, so the shift never
  // loses one.
  for (int bit = 31; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((dividend >> bit) & 1);
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1u << bit;
    }
  }
  return pack(quotient, remainder);
}

uint32_t magnitude(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

}  // namespace

extern "C" {

uint64_t __aeabi_uidivmod(uint32_t dividend, uint32_t divisor) {
  return divide_unsigned(dividend, divisor);
}

// C's truncating division: the remainder takes the dividend's sign.
uint64_t __aeabi_idivmod(int32_t dividend, int32_t divisor) {
  uint64_t result = divide_unsigned(magnitude(dividend), magnitude(divisor));
  uint32_t quotient = static_cast<uint32_t>(result);
  uint32_t remainder = static_cast<uint32_t>(result >> 32);
  if ((dividend < 0) != (divisor < 0)) {
    quotient = 0u - quotient;
  }
  if (dividend < 0) {
    remainder = 0u - remainder;
  }
  return pack(quotient, remainder);
}

// The quotient-only forms read r0 alone.
uint64_t __aeabi_uidiv(uint32_t dividend, uint32_t divisor)
    __attribute__((alias("__aeabi_uidivmod")));
uint64_t __aeabi_idiv(int32_t dividend, int32_t divisor) __attribute__((alias("__aeabi_idivmod")));
}
