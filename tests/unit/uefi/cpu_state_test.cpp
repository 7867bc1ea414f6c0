// The processor state recorded for the kernel at entry and at exit, and
// the refusal of processors without the large physical address extension.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "uefi/cpu_state.h"

namespace {

class CpuState : public ::testing::Test {
protected:
  // The tests write to the global processor, so each starts from the reset values. Some rely on
  // them: a cpsr of 0x600001d3, which is SVC mode, the MMU on, and an ID_MMFR0 that passes the
  // LPAE check.
  void SetUp() override {
    reset_loader_globals();
    reset_machine();
  }
};

// Gives null when no table is installed under the GUID, which the failure tests use to show that
// nothing stays published.
const cpu_state_record *published(const fake::firmware &fw) {
  return static_cast<const cpu_state_record *>(fw.config_table(cpu_state_table_guid));
}

TEST_F(CpuState, EntryStateIsPublishedWithTheModeAndControlRegister) {
  struct mode_case {
    const char *what;
    uint32_t cpsr, sctlr, hsctlr;
    uint32_t recorded_control;
    const char *message;
  };
  // The low five bits of the CPSR are the mode: 0x13 is SVC, 0x1f system and 0x1a HYP. Bit 0 of
  // the control register is the MMU. In the HYP case SCTLR has it clear and HSCTLR has it set, so
  // the message also proves which register was consulted.
  const mode_case cases[] = {
      {"SVC, MMU on", 0x600001d3, 0x00c5187d, 0, 0x00c5187d,
       "EFI stub: Entering in SVC mode with MMU enabled\r\n"},
      {"SVC, MMU off", 0x000001d3, 0x00c50878, 0, 0x00c50878,
       "EFI stub: Entering in SVC mode with MMU disabled\r\n"},
      {"system mode counts as SVC", 0x0000001f, 0x00c5187d, 0x30c51879, 0x00c5187d,
       "EFI stub: Entering in SVC mode with MMU enabled\r\n"},
      {"HYP records HSCTLR", 0x0000011a, 0x00c50878, 0x30c5187d, 0x30c5187d,
       "EFI stub: Entering in HYP mode with MMU enabled\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    processor.cpsr = c.cpsr;
    processor.sctlr = c.sctlr;
    processor.hsctlr = c.hsctlr;
    ASSERT_EQ(check_cpu_and_record_entry_state(), efi_success);
    EXPECT_EQ(fw.console_text(), c.message);
    const cpu_state_record *record = published(fw);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->entry_cpsr, c.cpsr);
    EXPECT_EQ(record->entry_control, c.recorded_control);
    // Asserted first because at() throws for an address that is not a live pool block.
    ASSERT_EQ(fw.pool_blocks().count(const_cast<cpu_state_record *>(record)), 1u);
    EXPECT_EQ(fw.pool_blocks().at(const_cast<cpu_state_record *>(record)).type, efi_loader_data);
    EXPECT_EQ(fw.pool_blocks().at(const_cast<cpu_state_record *>(record)).size, 16u);
  }
}

// The VMSA field of ID_MMFR0 is a signed number: only 5, 6 and 7 say that
// the large physical address extension is there.
TEST_F(CpuState, OnlyProcessorsWithLpaePass) {
  for (uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
    SCOPED_TRACE(testing::Message() << "VMSA field " << vmsa);
    fake::firmware fw;
    // The low four bits of the constant are zero, so the OR sets the field exactly. Values 8 to 15
    // stand for -8 to -1 and must be refused, although as unsigned numbers they exceed 5.
    processor.id_mmfr0 = 0x10201100 | vmsa;
    const bool lpae = vmsa >= 5 && vmsa <= 7;
    EXPECT_EQ(check_cpu_and_record_entry_state(), lpae ? efi_success : efi_unsupported);
    if (lpae) {
      EXPECT_NE(published(fw), nullptr);
      continue;
    }
    // The mode message comes first even on a refused processor, since the state is recorded before
    // the check.
    EXPECT_EQ(fw.console_text(),
              "EFI stub: Entering in SVC mode with MMU enabled\r\n"
              "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
    EXPECT_EQ(published(fw), nullptr) << "published, then withdrawn";
    // One call installs the table and one removes it; the record must then be freed too, or the
    // pool would not be empty.
    EXPECT_EQ(fw.call_count("InstallConfigurationTable"), 2u);
    EXPECT_TRUE(fw.pool_blocks().empty());
  }
}

TEST_F(CpuState, FailuresGiveBackTheRecord) {
  struct failure_case {
    const char *service;
    const char *message;
  };
  const failure_case cases[] = {
      {"AllocatePool", "EFI stub: ERROR: allocate_pool() failed\r\n"},
      {"InstallConfigurationTable", "EFI stub: ERROR: install_configuration_table() failed\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.service);
    fake::firmware fw;
    fw.fail_call(c.service, 1, efi_out_of_resources);
    EXPECT_EQ(check_cpu_and_record_entry_state(), efi_out_of_resources);
    EXPECT_EQ(fw.console_text(),
              std::string("EFI stub: Entering in SVC mode with MMU enabled\r\n") + c.message);
    // When installing fails the record is already allocated, so this case shows that it is freed;
    // after a failed allocation there is nothing to free.
    EXPECT_TRUE(fw.pool_blocks().empty());
    EXPECT_EQ(published(fw), nullptr);
  }
}

TEST_F(CpuState, ExitStateCompletesTheRecordWithoutTheFirmware) {
  fake::firmware fw;
  ASSERT_EQ(check_cpu_and_record_entry_state(), efi_success);
  // Taken after the entry step, so that the comparison at the end counts only what the exit step
  // calls.
  const size_t calls = fw.calls().size();
  processor.cpsr = 0x000001da;
  processor.sctlr = 0x00c50878;
  processor.hsctlr = 0x30c5187d;
  // This value would fail the entry check; the exit step must still fill in the record, and so
  // must not depend on it.
  processor.id_mmfr0 = 0;
  record_exit_cpu_state();
  const cpu_state_record *record = published(fw);
  EXPECT_EQ(record->entry_cpsr, 0x600001d3u);
  EXPECT_EQ(record->exit_cpsr, 0x000001dau);
  EXPECT_EQ(record->exit_control, 0x30c5187du) << "HSCTLR in HYP";
  // Back to SVC with both control registers unchanged, so only the mode can explain the new value.
  // The second call overwrites the exit fields in the same record.
  processor.cpsr = 0x600001d3;
  record_exit_cpu_state();
  EXPECT_EQ(record->exit_control, 0x00c50878u) << "SCTLR otherwise";
  EXPECT_EQ(fw.calls().size(), calls);
}

}  // namespace
