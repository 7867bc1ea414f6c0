// Whether Secure Boot is enforced, from the firmware's variables: which
// variables are read, in which order, and what each answer makes of the
// state.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/efi/runtime_services.h"
#include "uefi/secure_boot.h"

namespace {

constexpr efi_guid mok_vendor = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
constexpr uint32_t volatile_attributes =
    efi_variable_bootservice_access | efi_variable_runtime_access;
constexpr uint32_t stored_attributes = efi_variable_non_volatile | volatile_attributes;

constexpr const char *enabled_message = "EFI stub: UEFI Secure Boot is enabled.\r\n";
constexpr const char *unknown_message =
    "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

// The names of the variables the loader asks for, in order, and whether it
// asked for their attributes.
std::vector<std::u16string> variables_read;
std::vector<bool> attributes_asked;
efi_status (*firmware_get_variable)(const char16 *, const efi_guid *, uint32_t *, uint32_t *,
                                    void *);

efi_status recording_get_variable(const char16 *name, const efi_guid *vendor,
                                  uint32_t *attributes, uint32_t *size, void *data) {
  variables_read.push_back(name);
  attributes_asked.push_back(attributes != nullptr);
  return firmware_get_variable(name, vendor, attributes, size, data);
}

struct variable {
  std::u16string name;
  efi_guid vendor;
  std::vector<uint8_t> data;
  uint32_t attributes = volatile_attributes;
};

struct secure_boot_case {
  const char *what;
  std::vector<variable> variables;
  secure_boot_state state;
  std::vector<std::u16string> read;
  const char *message = "";
  uint32_t failing_read = 0;  // this GetVariable call fails with EFI_DEVICE_ERROR
};

const std::vector<std::u16string> only_secure_boot = {u"SecureBoot"};
const std::vector<std::u16string> both_global = {u"SecureBoot", u"SetupMode"};
const std::vector<std::u16string> all_three = {u"SecureBoot", u"SetupMode", u"MokSBStateRT"};

variable secure_boot(std::vector<uint8_t> data) {
  return {u"SecureBoot", efi_global_variable_guid, data};
}
variable setup_mode(std::vector<uint8_t> data) {
  return {u"SetupMode", efi_global_variable_guid, data};
}
variable mok_state(std::vector<uint8_t> data, uint32_t attributes = volatile_attributes) {
  return {u"MokSBStateRT", mok_vendor, data, attributes};
}

TEST(SecureBoot, DecisionFromTheThreeVariables) {
  const secure_boot_case cases[] = {
      {"no SecureBoot variable", {setup_mode({0})}, secure_boot_disabled, only_secure_boot},
      {"SecureBoot unreadable", {secure_boot({1})}, secure_boot_unknown, only_secure_boot,
       unknown_message, 1},
      {"SecureBoot of two bytes", {secure_boot({1, 0})}, secure_boot_unknown, only_secure_boot,
       unknown_message},
      {"SecureBoot read as success without a byte", {secure_boot({})}, secure_boot_unknown,
       only_secure_boot, unknown_message},
      {"SecureBoot under another vendor", {{u"SecureBoot", mok_vendor, {1}}},
       secure_boot_disabled, only_secure_boot},
      {"SecureBoot 0, SetupMode still read", {secure_boot({0}), setup_mode({0})},
       secure_boot_disabled, both_global},
      {"SecureBoot 0 without SetupMode", {secure_boot({0})}, secure_boot_disabled, both_global},
      {"in setup mode", {secure_boot({1}), setup_mode({1}), mok_state({0})},
       secure_boot_disabled, both_global},
      {"enforced, no shim", {secure_boot({1}), setup_mode({0})}, secure_boot_enabled, all_three,
       enabled_message},
      {"only SetupMode 1 counts", {secure_boot({1}), setup_mode({2})}, secure_boot_enabled,
       all_three, enabled_message},
      {"SetupMode unreadable counts as 0", {secure_boot({1}), setup_mode({1, 1})},
       secure_boot_enabled, all_three, enabled_message},
      {"SetupMode failing counts as 0", {secure_boot({1}), setup_mode({1})},
       secure_boot_enabled, all_three, enabled_message, 2},
      {"shim validates nothing", {secure_boot({1}), setup_mode({0}), mok_state({1})},
       secure_boot_disabled, all_three},
      {"a stored MokSBStateRT is not the shim's", 
       {secure_boot({1}), setup_mode({0}), mok_state({1}, stored_attributes)},
       secure_boot_enabled, all_three, enabled_message},
      {"MokSBStateRT other than 1", {secure_boot({1}), setup_mode({0}), mok_state({2})},
       secure_boot_enabled, all_three, enabled_message},
      {"MokSBStateRT of two bytes", {secure_boot({1}), setup_mode({0}), mok_state({1, 0})},
       secure_boot_enabled, all_three, enabled_message},
      {"MokSBStateRT failing", {secure_boot({1}), setup_mode({0}), mok_state({1})},
       secure_boot_enabled, all_three, enabled_message, 3},
      {"MokSBStateRT under the global vendor",
       {secure_boot({1}), setup_mode({0}), {u"MokSBStateRT", efi_global_variable_guid, {1}}},
       secure_boot_enabled, all_three, enabled_message},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reset_loader_globals();
    fake::firmware fw;
    for (const auto &v : c.variables) {
      fw.set_variable(v.name, v.vendor, v.data, v.attributes);
    }
    if (c.failing_read != 0) {
      fw.fail_call("GetVariable", c.failing_read, efi_device_error);
    }
    variables_read.clear();
    attributes_asked.clear();
    firmware_get_variable = fw.runtime.get_variable;
    fw.runtime.get_variable = recording_get_variable;

    EXPECT_EQ(query_secure_boot_state(), c.state);
    EXPECT_EQ(variables_read, c.read);
    EXPECT_EQ(fw.console_text(), c.message);
    // Only the shim's variable is judged by its attributes.
    for (size_t i = 0; i < attributes_asked.size(); ++i) {
      EXPECT_EQ(attributes_asked[i], variables_read[i] == u"MokSBStateRT");
    }
  }
}

TEST(SecureBoot, QuietHidesTheStateButNotTheFailure) {
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "enabled" : "unknown");
    reset_loader_globals();
    console_log_level = console_level_quiet;
    fake::firmware fw;
    fw.set_variable(u"SecureBoot", efi_global_variable_guid, readable ? std::vector<uint8_t>{1}
                                                                      : std::vector<uint8_t>{1, 1},
                    volatile_attributes);
    query_secure_boot_state();
    EXPECT_EQ(fw.console_text(), readable ? "" : unknown_message);
  }
}

}  // namespace
