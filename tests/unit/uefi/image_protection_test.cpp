// Page permissions of an image region through a fake memory attribute
// protocol: which members are called with what, the pages' attributes
// afterwards, and where each failure stops.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_memory_attribute.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/image_protection.h"

namespace {

constexpr uint32_t base = 0x40100000;
constexpr uint32_t length = 0x6000;
constexpr uint32_t code_length = 0x4000;
constexpr uint64_t ro = efi_memory_ro;
constexpr uint64_t xp = efi_memory_xp;

// What a call looked like, without its status.
struct call {
  std::string member;
  uint64_t base, length, attributes;
  bool operator==(const call &) const = default;
};

std::ostream &operator<<(std::ostream &out, const call &c) {
  return out << c.member << "(0x" << std::hex << c.base << ", 0x" << c.length << ", 0x"
             << c.attributes << ")";
}

std::vector<call> calls_of(const fake::memory_attribute &memory) {
  std::vector<call> calls;
  for (const auto &c : memory.calls()) {
    calls.push_back({c.member, c.base, c.length, c.attributes});
  }
  return calls;
}

const call get_region{"GetMemoryAttributes", base, length, 0};
const call code_read_only{"SetMemoryAttributes", base, code_length, ro};
const call code_executable{"ClearMemoryAttributes", base, code_length, xp};
const call data_not_executable{"SetMemoryAttributes", base + code_length, length - code_length,
                               xp};

// The attributes of the code pages and of the data pages afterwards.
struct pages {
  uint64_t code, data;
  bool operator==(const pages &) const = default;
};

std::ostream &operator<<(std::ostream &out, const pages &p) {
  return out << "{code 0x" << std::hex << p.code << ", data 0x" << p.data << "}";
}

pages pages_of(const fake::memory_attribute &memory) {
  pages p{memory.attributes_at(base), memory.attributes_at(base + code_length)};
  for (uint32_t page = base; page < base + code_length; page += efi_page_size) {
    EXPECT_EQ(memory.attributes_at(page), p.code) << "code page " << std::hex << page;
  }
  for (uint32_t page = base + code_length; page < base + length; page += efi_page_size) {
    EXPECT_EQ(memory.attributes_at(page), p.data) << "data page " << std::hex << page;
  }
  return p;
}

TEST(ImageProtection, NoProtocolNoCallNoMessage) {
  reset_loader_globals();
  fake::firmware fw;  // one a case: the loader finds the case's protocol
  protect_image_region(base, length, code_length);
  EXPECT_EQ(fw.call_names(), std::vector<std::string>{"LocateProtocol"});
  EXPECT_EQ(fw.console_text(), "");
}

// Exactly one change of the executable state, chosen by the region's
// state before.
TEST(ImageProtection, CodeEndsReadOnlyAndExecutable) {
  struct state_case {
    const char *name;
    uint64_t before;
    std::vector<call> calls;
    pages after;
  };
  const state_case cases[] = {
      {"a non-executable region: the data part stays as it was", xp,
       {get_region, code_read_only, code_executable}, {ro, xp}},
      {"an executable region: the data part becomes non-executable", 0,
       {get_region, code_read_only, data_not_executable}, {ro, xp}},
      {"other attributes are kept", xp | efi_memory_rp,
       {get_region, code_read_only, code_executable}, {ro | efi_memory_rp, xp | efi_memory_rp}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_loader_globals();
    fake::firmware fw;
    fake::memory_attribute memory{fw, c.before};
    protect_image_region(base, length, code_length);
    EXPECT_EQ(calls_of(memory), c.calls);
    EXPECT_EQ(pages_of(memory), c.after);
    EXPECT_EQ(fw.console_text(), "");
  }
}

// Each failure is one warning, and what was changed before it stays.
TEST(ImageProtection, FirstFailureWarnsAndStops) {
  struct failure_case {
    const char *name;
    uint64_t before;
    const char *member;
    uint32_t nth;
    std::vector<call> calls;
    pages after;
    std::string warning;
  };
  const failure_case cases[] = {
      {"the attributes cannot be read", 0, "GetMemoryAttributes", 1, {get_region}, {0, 0},
       "Failed to retrieve memory attributes for image region: 0x80000011\r\n"},
      {"the code cannot be made read-only", xp, "SetMemoryAttributes", 1,
       {get_region, code_read_only}, {xp, xp}, "Failed to remap code region read-only\r\n"},
      {"the code cannot be made executable", xp, "ClearMemoryAttributes", 1,
       {get_region, code_read_only, code_executable}, {xp | ro, xp},
       "Failed to remap code region executable\r\n"},
      {"the data cannot be made non-executable", 0, "SetMemoryAttributes", 2,
       {get_region, code_read_only, data_not_executable}, {ro, 0},
       "Failed to remap data region non-executable\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_loader_globals();
    fake::firmware fw;
    fake::memory_attribute memory{fw, c.before};
    fw.fail_call(c.member, c.nth, efi_no_mapping);
    protect_image_region(base, length, code_length);
    EXPECT_EQ(calls_of(memory), c.calls);
    EXPECT_EQ(pages_of(memory), c.after);
    EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: " + c.warning);
  }
}

TEST(ImageProtection, AddressesGoOutAsSixtyFourBitValues) {
  reset_loader_globals();
  fake::firmware fw;
  fake::memory_attribute memory{fw};
  protect_image_region(0xFFFF0000, 0x10000, 0x8000);
  EXPECT_EQ(calls_of(memory),
            (std::vector<call>{{"GetMemoryAttributes", 0xFFFF0000, 0x10000, 0},
                               {"SetMemoryAttributes", 0xFFFF0000, 0x8000, ro},
                               {"SetMemoryAttributes", 0xFFFF8000, 0x8000, xp}}))
      << "a region that ends at the top of the address space is whole";
  EXPECT_EQ(fw.console_text(), "");
}

// A part of no bytes has nothing to change; the protocol refuses a length
// of 0, so there is no call for it and no warning.
TEST(ImageProtection, EmptyPartIsLeftOut) {
  struct empty_case {
    const char *name;
    uint32_t code;
    uint64_t before;
    std::vector<call> calls;
  };
  const empty_case cases[] = {
      {"all code, executable", length, 0,
       {get_region, {"SetMemoryAttributes", base, length, ro}}},
      {"all code, non-executable", length, xp,
       {get_region, {"SetMemoryAttributes", base, length, ro},
        {"ClearMemoryAttributes", base, length, xp}}},
      {"no code, executable", 0, 0, {get_region, {"SetMemoryAttributes", base, length, xp}}},
      {"no code, non-executable", 0, xp, {get_region}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_loader_globals();
    fake::firmware fw;
    fake::memory_attribute memory{fw, c.before};
    protect_image_region(base, length, c.code);
    EXPECT_EQ(calls_of(memory), c.calls);
    EXPECT_EQ(fw.console_text(), "");
  }
}

// A region that cannot be what it says changes nothing: it would otherwise
// make the better part of the address space non-executable.
TEST(ImageProtection, UnsoundRegionWarnsAndChangesNothing) {
  struct region {
    const char *name;
    uint32_t base, length, code;
    const char *warning;
  };
  const region cases[] = {
      {"more code than region", base, length, length + 0x1000,
       "0x6000 bytes at 0x40100000, 0x7000 of code"},
      {"an empty region", base, 0, 0, "0x0 bytes at 0x40100000, 0x0 of code"},
      {"a region past the top of the address space", 0xFFFF0000, 0x20000, 0x1000,
       "0x20000 bytes at 0xffff0000, 0x1000 of code"},
  };
  reset_loader_globals();
  fake::firmware fw;
  fake::memory_attribute memory{fw};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fw.clear_console();
    protect_image_region(c.base, c.length, c.code);
    EXPECT_EQ(fw.console_text(),
              std::string("EFI stub: WARNING: Image region not remapped: ") + c.warning + "\r\n");
  }
  EXPECT_TRUE(memory.calls().empty());
  EXPECT_EQ(fw.call_count("LocateProtocol"), 0u);
}

}  // namespace
