// The EABI division routines. They replace the compiler's own in this
// program, so the expected values come from 64-bit arithmetic, which uses
// other routines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
// The EABI returns the quotient in r0 and the remainder in r1. Declared as one 64-bit result on a
// little-endian target, these are the low and high words.
uint64_t __aeabi_uidivmod(uint32_t dividend, uint32_t divisor);
uint64_t __aeabi_idivmod(int32_t dividend, int32_t divisor);
uint32_t __aeabi_uidiv(uint32_t dividend, uint32_t divisor);
int32_t __aeabi_idiv(int32_t dividend, int32_t divisor);

// Ends the process, as a noreturn handler must; the death tests below match both this text and
// exit code 3.
[[noreturn]] void report_division_by_zero() {
  std::fputs("division by zero reported\n", stderr);
  std::exit(3);
}
}

namespace {

uint32_t quotient_of(uint64_t packed) {
  return static_cast<uint32_t>(packed);
}

uint32_t remainder_of(uint64_t packed) {
  return static_cast<uint32_t>(packed >> 32);
}

const std::vector<uint32_t> &unsigned_values() {
  static const std::vector<uint32_t> values = [] {
    std::vector<uint32_t> v = {0,          1,          2,          3,          7,
                               9,          10,         11,         9999,       10000,
                               10001,      65535,      65536,      0x7fffffff, 0x80000000,
                               0x80000001, 0xfffffffe, 0xffffffff, 884001615,  1125520955};
    // Adds 1, 8, 43, 218 and so on. The product wraps modulo 2^32, so the walk also passes through
    // wrapped values before it stops at the first one with the top bit set.
    for (uint32_t x = 1; x < 0x80000000u; x = x * 5 + 3) {
      v.push_back(x);
    }
    return v;
  }();
  return values;
}

TEST(Division, UnsignedQuotientAndRemainder) {
  for (uint32_t n : unsigned_values()) {
    for (uint32_t d : unsigned_values()) {
      if (d == 0) {
        continue;
      }
      uint64_t packed = __aeabi_uidivmod(n, d);
      uint64_t wide_n = n, wide_d = d;
      ASSERT_EQ(quotient_of(packed), wide_n / wide_d) << n << " / " << d;
      ASSERT_EQ(remainder_of(packed), wide_n % wide_d) << n << " % " << d;
      ASSERT_EQ(__aeabi_uidiv(n, d), wide_n / wide_d) << n << " / " << d;
    }
  }
}

TEST(Division, SignedTruncatesTowardsZero) {
  std::vector<int32_t> values = {0, 1, -1, 2, -2, 7, -7, 10, -10, 10000, -10000,
                                 INT_MAX, INT_MIN, INT_MIN + 1, 123456789, -123456789};
  for (int32_t n : values) {
    for (int32_t d : values) {
      // INT_MIN / -1 would be 2^31, which no int32_t holds, and zero divisors have their own test.
      if (d == 0 || (n == INT_MIN && d == -1)) {
        continue;
      }
      uint64_t packed = __aeabi_idivmod(n, d);
      int64_t wide_n = n, wide_d = d;
      // The halves come out unsigned and need the cast back: -7 / 2 must give -3 with remainder
      // -1, not 0xffffffff.
      ASSERT_EQ(static_cast<int32_t>(quotient_of(packed)), wide_n / wide_d) << n << " / " << d;
      ASSERT_EQ(static_cast<int32_t>(remainder_of(packed)), wide_n % wide_d) << n << " % " << d;
      ASSERT_EQ(__aeabi_idiv(n, d), wide_n / wide_d) << n << " / " << d;
    }
  }
}

TEST(Division, ByZeroIsReported) {
  // EXPECT_EXIT runs each call in a child process, so the handler's exit leaves this program
  // running.
  volatile uint32_t zero = 0;
  EXPECT_EXIT(__aeabi_uidivmod(5, zero), ::testing::ExitedWithCode(3), "division by zero");
  EXPECT_EXIT(__aeabi_idivmod(-5, static_cast<int32_t>(zero)), ::testing::ExitedWithCode(3),
              "division by zero");
}

// The compiler's own / and % on a core without a divide instruction come
// here too.
TEST(Division, CompilerGeneratedDivisionUsesThem) {
  // Volatile operands keep the compiler from folding the results, so the divisions happen at run
  // time.
  volatile uint32_t n = 1000000007, d = 10;
  EXPECT_EQ(n / d, 100000000u);
  EXPECT_EQ(n % d, 7u);
}

}  // namespace
