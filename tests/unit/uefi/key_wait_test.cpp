// The wait for a key with a time limit: every way it can end, and its
// timer closed on each of them.
#include "uefi/key_wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_console_input.h"
#include "tests/unit/fake_firmware/fake_firmware.h"

namespace {

// wait takes its limit in microseconds, ten timer units each, so 10000000 there means 10 s and has
// to reach SetTimer as 10 * second.
constexpr uint64_t second = 10000000;  // in the timer's 100 ns units

class KeyWait : public ::testing::Test {
protected:
  efi_status wait(uint32_t timeout_us) { return await_key_or_timeout(timeout_us, &key); }

  fake::firmware fw{1u << 20};
  // Filled with a value that no test presses, so a u'y' found here later was written by the call.
  efi_input_key key{0xeeee, 0xeeee};
};

// No fake::console_input is made here, so the call has to give up before it creates an event.
TEST_F(KeyWait, WithoutConsoleInputNothingIsCalled) {
  EXPECT_EQ(wait(10000000), efi_unsupported);
  EXPECT_TRUE(fw.calls().empty());
}

TEST_F(KeyWait, AKeyEndsTheWait) {
  fake::console_input input(fw);
  input.press({0, u'y'}, 2 * second);
  EXPECT_EQ(wait(10000000), efi_success);
  EXPECT_EQ(key.unicode_char, u'y');
  EXPECT_EQ(fw.clock(), 2 * second) << "at once, not after the time limit";
  ASSERT_EQ(fw.timer_calls().size(), 1u);
  EXPECT_EQ(fw.timer_calls()[0].type, efi_timer_relative);
  EXPECT_EQ(fw.timer_calls()[0].trigger_time, 10 * second);
  EXPECT_EQ(fw.call_names(), (std::vector<std::string>{"CreateEvent", "SetTimer",
                                                       "WaitForEvent", "ReadKeyStroke",
                                                       "CloseEvent"}));
  EXPECT_TRUE(fw.open_events().empty());
}

TEST_F(KeyWait, TheTimeLimitEndsTheWaitWithoutAKey) {
  fake::console_input input(fw);
  EXPECT_EQ(wait(10000000), efi_timeout);
  EXPECT_EQ(fw.clock(), 10 * second);
  EXPECT_EQ(fw.call_count("ReadKeyStroke"), 0u);
  EXPECT_TRUE(fw.open_events().empty());
}

TEST_F(KeyWait, TheLongestLimitDoesNotWrap) {
  fake::console_input input(fw);
  // In 32 bits 0xffffffff * 10 would come out as 0xfffffff6, about 429 s instead of the 4295 s
  // asked for, so the product needs 64 bits.
  EXPECT_EQ(wait(0xffffffff), efi_timeout);
  EXPECT_EQ(fw.timer_calls().at(0).trigger_time, 0xffffffffull * 10);
}

TEST(KeyWaitFailure, AFailedCallIsTheResultAndTheTimerIsClosed) {
  struct failure_case {
    const char *service;
    std::vector<std::string> calls;
  };
  // The calls end at the one that fails, followed by CloseEvent once there is an event; a failed
  // CreateEvent leaves nothing to close.
  const failure_case cases[] = {
      {"CreateEvent", {"CreateEvent"}},
      {"SetTimer", {"CreateEvent", "SetTimer", "CloseEvent"}},
      {"WaitForEvent", {"CreateEvent", "SetTimer", "WaitForEvent", "CloseEvent"}},
      {"ReadKeyStroke", {"CreateEvent", "SetTimer", "WaitForEvent", "ReadKeyStroke",
                         "CloseEvent"}},
  };
  for (const failure_case &c : cases) {
    fake::firmware one{1u << 20};
    fake::console_input input(one);
    // Without a pending key the wait would end by timeout and the ReadKeyStroke case would never
    // reach its failing call.
    input.press({0, u'n'});
    one.fail_call(c.service, 1, efi_device_error);
    efi_input_key key;
    EXPECT_EQ(await_key_or_timeout(10000000, &key), efi_device_error) << c.service;
    EXPECT_EQ(one.call_names(), c.calls) << c.service;
    EXPECT_TRUE(one.open_events().empty()) << c.service;
  }
}

}  // namespace
