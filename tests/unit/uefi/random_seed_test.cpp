// The random seed for the kernel: its three sources in their order, what
// each failure costs, the warnings, the saturating block size, and no seed
// byte left in memory that goes back to the firmware or stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_rng.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/kernel_records.h"
#include "uefi/random_seed.h"

namespace {

using bytes = std::vector<uint8_t>;

const std::u16string seed_variable = u"RandomSeed";
const std::string no_seed_warning =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
const std::string allocation_warning =
    "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
// The firmware's console gets it without a line end.
const std::string retaining_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Seed bytes of a source other than the RNG: never zero, never the RNG's.
bytes pattern(uint32_t size, uint8_t first) {
  bytes b(size);
  for (uint32_t i = 0; i < size; ++i) {
    // The result lies in 1..127, so a zero in memory is never one of these bytes; first sets where
    // it starts, as pattern(17, 0) is 1..17 and pattern(40, 50) is 51..90, which tells two sources
    // apart.
    b[i] = static_cast<uint8_t>(1 + (first + i) % 0x7f);
  }
  return b;
}

bytes concat(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool all_zero(const uint8_t *p, size_t size) {
  return std::all_of(p, p + size, [](uint8_t b) { return b == 0; });
}

// A probe that reports a variable of claimed_size bytes, which no read can
// get: for sizes no test can hold.
uint32_t claimed_size;
// A plain function, since it goes into the runtime services table as a pointer; claimed_size
// therefore has to be a global set before the call.
efi_status claim_variable_size(const char16 *, const efi_guid *, uint32_t *, uint32_t *size,
                               void *data) {
  // A null buffer marks the size probe, for which efi_buffer_too_small with the size filled in is
  // the regular answer.
  if (data == nullptr) {
    *size = claimed_size;
    return efi_buffer_too_small;
  }
  return efi_device_error;
}

// A firmware that reports success for a read into too small a buffer, with
// the variable's larger size, having filled only the buffer it was given.
efi_status (*real_get_variable)(const char16 *, const efi_guid *, uint32_t *, uint32_t *, void *);
// The probe goes to the real service, so the room is set aside for the true size and only the read
// lies.
efi_status overstate_read_size(const char16 *name, const efi_guid *vendor, uint32_t *attributes,
                               uint32_t *size, void *data) {
  if (data == nullptr) {
    return real_get_variable(name, vendor, attributes, size, data);
  }
  // Fills just the *size bytes that were offered, before *size is raised; the 0x77 bytes make it
  // visible whether the room is wiped afterwards.
  std::fill_n(static_cast<uint8_t *>(data), *size, 0x77);
  *size += 16;
  return efi_success;
}

// The firmware of one boot, checked when it goes: every block given back
// holds no seed byte (an earlier stage's record keeps its size field), and
// nothing was written past any block.
struct seed_firmware {
  // Each test makes this object before its other fakes: it resets the globals,
  // published_kernel_records among them, and its destructor runs after a fake::rng declared later
  // in the test is gone.
  seed_firmware() { reset_loader_globals(); }
  ~seed_firmware() {
    for (const auto &freed : fw.freed_pool()) {
      // The earlier record may keep its 4-byte size field; a block the loader allocated itself
      // must be zero from its first byte.
      const size_t kept = freed.address == previous ? sizeof(random_seed_record) : 0;
      EXPECT_TRUE(all_zero(freed.bytes.data() + kept, freed.bytes.size() - kept))
          << "a block of " << freed.bytes.size() << " bytes went back with seed bytes in it";
      EXPECT_FALSE(freed.written_past_end);
    }
    // Blocks still held may contain seed, as the published record does, so they are checked for
    // overruns alone.
    for (const auto &block : fw.pool_blocks()) {
      EXPECT_FALSE(fw.written_past_end(block.first)) << block.second.size << "-byte block";
    }
  }

  // An RNG whose first call fails unless it gives bytes.
  void install_rng(bool gives_bytes) {
    // The protocol is present either way, so room for 32 bytes is set aside even when GetRNG then
    // fails; efi_device_error rather than efi_unsupported keeps the default algorithm from being
    // tried.
    rng.emplace(fw);
    if (!gives_bytes) {
      fw.fail_call("GetRNG", 1, efi_device_error);
    }
  }

  void set_seed_variable(const bytes &value) {
    fw.set_variable(seed_variable, random_seed_table_guid, value,
                    efi_variable_non_volatile | efi_variable_bootservice_access);
  }

  bool seed_variable_exists() const {
    return fw.has_variable(seed_variable, random_seed_table_guid);
  }

  // A record an earlier stage published: `size`, then `seed`.
  void publish_previous(uint32_t size, const bytes &seed) {
    previous_bytes = bytes(sizeof(random_seed_record));
    // size is what the record claims and need not match seed: one test claims 513 bytes with only
    // 4 behind the header.
    std::copy_n(reinterpret_cast<const uint8_t *>(&size), sizeof(size), previous_bytes.begin());
    previous_bytes = concat(previous_bytes, seed);
    // The block comes from the firmware's side and does not count in pool_calls(), which stays a
    // list of the loader's own allocations.
    previous = fw.firmware_pool(static_cast<uint32_t>(previous_bytes.size()),
                                efi_acpi_reclaim_memory);
    std::copy(previous_bytes.begin(), previous_bytes.end(), static_cast<uint8_t *>(previous));
    fw.add_config_table(random_seed_table_guid, previous);
  }

  // The earlier record is still the published one, byte for byte.
  void expect_previous_untouched() const {
    EXPECT_EQ(fw.config_table(random_seed_table_guid), previous);
    // Stops here if the block was freed, before its bytes are read.
    ASSERT_EQ(fw.pool_blocks().count(previous), 1u) << "freed";
    const auto *p = static_cast<const uint8_t *>(previous);
    EXPECT_EQ(bytes(p, p + previous_bytes.size()), previous_bytes);
  }

  // The new record, or null.
  random_seed_record *published() const {
    auto *record = static_cast<random_seed_record *>(fw.config_table(random_seed_table_guid));
    // Null covers both a table that is missing and one that still points to the earlier record, so
    // a non-null result is a record made by the call under test.
    return record == previous ? nullptr : record;
  }

  bytes published_seed() const {
    random_seed_record *record = published();
    if (record == nullptr) {
      return {};
    }
    // Takes as many bytes as the record's size field counts, which can be fewer than the block has
    // room for.
    return bytes(seed_bytes(record), seed_bytes(record) + record->size);
  }

  uint32_t published_block_size() const { return fw.pool_blocks().at(published()).size; }

  fake::firmware fw;
  std::optional<fake::rng> rng;
  void *previous = nullptr;
  bytes previous_bytes;
};

TEST(RandomSeed, RngBytesAloneMakeA36ByteRecordForTheKernel) {
  seed_firmware m;
  fake::rng rng(m.fw);
  EXPECT_EQ(gather_random_seed(), efi_success);
  EXPECT_EQ(m.published_seed(), fake::rng::sequence(32));
  ASSERT_NE(m.published(), nullptr);
  const fake::pool_block &block = m.fw.pool_blocks().at(m.published());
  EXPECT_EQ(block.type, efi_acpi_reclaim_memory);
  EXPECT_EQ(block.size, 36u);
  ASSERT_EQ(rng.calls.size(), 1u);
  EXPECT_EQ(rng.calls[0].algorithm, "RAW");
  EXPECT_EQ(rng.calls[0].length, 32u);
  EXPECT_EQ(m.fw.console_text(), "");
  // Cleaned to memory before the hand-over, whole.
  ASSERT_EQ(published_kernel_records.count, 1u);
  // The whole block is recorded, size field included, and not the seed alone.
  EXPECT_EQ(published_kernel_records.records[0].address, m.published());
  EXPECT_EQ(published_kernel_records.records[0].size, 36u);
}

TEST(RandomSeed, RawAlgorithmThenTheDefaultOneOnlyWhenRawIsUnsupported) {
  struct algorithm_case {
    const char *what;
    bool raw_supported;
    uint32_t failing_call;  // of GetRNG, 0 for none
    std::vector<std::string> asked;
    efi_status result;
  };
  const algorithm_case cases[] = {
      {"RAW gives the bytes", true, 0, {"RAW"}, efi_success},
      {"RAW unsupported, the default gives them", false, 0, {"RAW", "default"}, efi_success},
      {"both fail", false, 2, {"RAW", "default"}, efi_not_ready},
      {"RAW fails otherwise: no second try", true, 1, {"RAW"}, efi_not_ready},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    seed_firmware m;
    fake::rng rng(m.fw);
    rng.raw_supported = c.raw_supported;
    if (c.failing_call != 0) {
      // Call 2 is the default algorithm after RAW was turned down, call 1 is RAW itself; a RAW
      // that fails with efi_not_ready is not followed by another request.
      m.fw.fail_call("GetRNG", c.failing_call, efi_not_ready);
    }
    EXPECT_EQ(gather_random_seed(), c.result);
    std::vector<std::string> asked;
    for (const auto &call : rng.calls) {
      asked.push_back(call.algorithm);
      EXPECT_EQ(call.length, 32u);
    }
    EXPECT_EQ(asked, c.asked);
    if (c.result == efi_success) {
      EXPECT_EQ(m.published_seed(), fake::rng::sequence(32));
      EXPECT_EQ(m.fw.console_text(), "");
      continue;
    }
    EXPECT_EQ(m.published(), nullptr);
    EXPECT_EQ(m.fw.console_text(), no_seed_warning);
    EXPECT_TRUE(m.fw.pool_blocks().empty());
    ASSERT_EQ(m.fw.freed_pool().size(), 1u);
    // The block is allocated before the RNG is asked, so a failure has 36 bytes to wipe and give
    // back.
    EXPECT_EQ(m.fw.freed_pool()[0].bytes, bytes(36, 0)) << "wiped whole";
    EXPECT_EQ(published_kernel_records.count, 0u);
  }
}

TEST(RandomSeed, VariableAloneIsTakenAndDeleted) {
  seed_firmware m;
  const bytes value = pattern(64, 3);
  m.set_seed_variable(value);
  EXPECT_EQ(gather_random_seed(), efi_success);
  EXPECT_EQ(m.published_seed(), value);
  // 4 + 64: with no RNG protocol the 32 bytes for it are not set aside.
  EXPECT_EQ(m.published_block_size(), 68u);
  EXPECT_FALSE(m.seed_variable_exists());
  EXPECT_EQ(m.fw.console_text(), "");
}

TEST(RandomSeed, AllSourcesInTheirOrderAndTheEarlierRecordWipedOnlyOnceReplaced) {
  seed_firmware m;
  fake::rng rng(m.fw);
  const bytes value = pattern(17, 0);
  const bytes earlier = pattern(40, 50);
  m.set_seed_variable(value);
  m.publish_previous(40, earlier);
  // Calls logged while the sources were set up are left out of the sequence below.
  const size_t first_call = m.fw.calls().size();

  EXPECT_EQ(gather_random_seed(), efi_success);
  EXPECT_EQ(m.published_seed(), concat(concat(fake::rng::sequence(32), value), earlier));
  EXPECT_EQ(m.published_block_size(), 4u + 32 + 17 + 40);
  EXPECT_FALSE(m.seed_variable_exists());
  const std::vector<std::string> names = m.fw.call_names();
  // The first GetVariable asks for the size, which the allocation needs, and the second reads the
  // value, which SetVariable then deletes. FreePool comes after InstallConfigurationTable, so a
  // record is published throughout, first the earlier and then the new one.
  EXPECT_EQ(std::vector<std::string>(names.begin() + first_call, names.end()),
            (std::vector<std::string>{"LocateProtocol", "GetVariable", "AllocatePool",
                                      "GetRNG", "GetVariable", "SetVariable",
                                      "InstallConfigurationTable", "FreePool"}));
  ASSERT_EQ(m.fw.freed_pool().size(), 1u);
  EXPECT_EQ(m.fw.freed_pool()[0].address, m.previous);
  // The size field is little-endian, so 40 is stored as 40, 0, 0, 0.
  EXPECT_EQ(m.fw.freed_pool()[0].bytes, concat(bytes{40, 0, 0, 0}, bytes(40, 0)))
      << "seed bytes wiped, size field kept";
  EXPECT_EQ(m.fw.console_text(), "");
}

// A variable that cannot be read or deleted gives nothing: the room set
// aside for it is zeroed and not counted.
TEST(RandomSeed, VariableThatCannotBeReadOrDeletedGivesNothing) {
  struct variable_case {
    const char *what;
    const char *service;
    // For GetVariable 1 is the size probe and 2 the read; failing the probe would leave no room to
    // check.
    uint32_t nth;
    efi_status status;
    bool rng;
  };
  const variable_case cases[] = {
      {"read fails, RNG bytes kept", "GetVariable", 2, efi_device_error, true},
      {"delete fails, RNG bytes kept", "SetVariable", 1, efi_write_protected, true},
      {"read fails, nothing else", "GetVariable", 2, efi_device_error, false},
      {"delete fails, nothing else", "SetVariable", 1, efi_write_protected, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    seed_firmware m;
    m.install_rng(c.rng);
    m.set_seed_variable(pattern(24, 9));
    m.fw.fail_call(c.service, c.nth, c.status);
    // What the room holds just before the block is published or given back.
    bytes room;
    // With an RNG the block is published, without one it is given back, so the last moment to look
    // differs.
    m.fw.on_call(c.rng ? "InstallConfigurationTable" : "FreePool", 1, [&] {
      for (const auto &block : m.fw.pool_blocks()) {
        const auto *p = static_cast<const uint8_t *>(block.first);
        // The variable's 24 bytes follow the 4-byte size field and the 32 bytes for the RNG, whose
        // place is kept even when it gave none.
        room.assign(p + 36, p + 36 + 24);
      }
    });

    // With no other seed the variable's own status is the result; with RNG bytes its failure is
    // not reported.
    EXPECT_EQ(gather_random_seed(), c.rng ? efi_success : c.status);
    EXPECT_EQ(room, bytes(24, 0));
    EXPECT_TRUE(m.seed_variable_exists()) << "never deleted";
    if (c.rng) {
      EXPECT_EQ(m.published_seed(), fake::rng::sequence(32));
      // The block keeps its 60 bytes while the size field counts 32.
      EXPECT_EQ(m.published_block_size(), 4u + 32 + 24);
      EXPECT_EQ(m.fw.console_text(), "");
    } else {
      EXPECT_EQ(m.published(), nullptr);
      EXPECT_EQ(m.fw.console_text(), no_seed_warning);
      ASSERT_EQ(m.fw.freed_pool().size(), 1u);
      EXPECT_EQ(m.fw.freed_pool()[0].bytes, bytes(60, 0));
    }
  }
}

// The variable can change between the probe of its size and the read. A
// larger one no longer fits the room set aside: it is not read, and
// nothing beyond the room is written, counted or wiped. A smaller one gives
// what it holds.
TEST(RandomSeed, VariableThatChangedSinceTheProbe) {
  struct change_case {
    const char *what;
    uint32_t size_then;
    bool rng;
    bytes seed;  // behind the RNG's bytes
    bool deleted;
    efi_status result;
  };
  const change_case cases[] = {
      {"grown, with RNG bytes", 48, true, {}, false, efi_success},
      {"grown, nothing else", 48, false, {}, false, efi_buffer_too_small},
      {"shrunk", 8, true, pattern(8, 30), true, efi_success},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    seed_firmware m;
    m.install_rng(c.rng);
    m.set_seed_variable(pattern(16, 0));
    // The probe saw 16 bytes, so the block is 4 + 32 + 16 = 52; the hook swaps the value just
    // before the read, to 48 bytes, which the room cannot take, or to 8, which it can.
    m.fw.on_call("GetVariable", 2, [&] { m.set_seed_variable(pattern(c.size_then, 30)); });

    EXPECT_EQ(gather_random_seed(), c.result);
    EXPECT_EQ(m.seed_variable_exists(), !c.deleted);
    if (!c.rng) {
      EXPECT_EQ(m.published(), nullptr);
      EXPECT_EQ(m.fw.console_text(), no_seed_warning);
      ASSERT_EQ(m.fw.freed_pool().size(), 1u);
      EXPECT_EQ(m.fw.freed_pool()[0].bytes, bytes(52, 0)) << "the block, wiped, and no more";
      continue;
    }
    EXPECT_EQ(m.published_seed(), concat(fake::rng::sequence(32), c.seed));
    // Not resized: after a shrunk value the record counts 32 + 8 of the 48 bytes it has room for.
    EXPECT_EQ(m.published_block_size(), 52u);
    if (!c.deleted) {
      EXPECT_TRUE(all_zero(seed_bytes(m.published()) + 32, 16)) << "the room, wiped";
    }
  }
}

TEST(RandomSeed, VariableEmptiedSinceTheProbeWithoutAnRngIsAFailure) {
  seed_firmware m;
  m.set_seed_variable(pattern(16, 0));
  // Setting an empty value removes the variable, so the read finds nothing, and its efi_not_found
  // becomes the result as there is no other source.
  m.fw.on_call("GetVariable", 2, [&] { m.set_seed_variable({}); });
  EXPECT_EQ(gather_random_seed(), efi_not_found);
  EXPECT_EQ(m.published(), nullptr);
  EXPECT_EQ(m.fw.console_text(), no_seed_warning);
}

TEST(RandomSeed, ReadThatClaimsMoreThanTheRoomCountsAsFailed) {
  seed_firmware m;
  fake::rng rng(m.fw);
  m.set_seed_variable(pattern(16, 0));
  // Saved before the replacement, as overstate_read_size passes the probe on to it.
  real_get_variable = m.fw.runtime.get_variable;
  m.fw.runtime.get_variable = overstate_read_size;
  EXPECT_EQ(gather_random_seed(), efi_success);
  EXPECT_EQ(m.published_seed(), fake::rng::sequence(32));
  // The read claims 32 bytes for a room of 16; the 0x77 bytes it left there must go, and the
  // record counts none of them.
  EXPECT_TRUE(all_zero(seed_bytes(m.published()) + 32, 16)) << "the room, wiped";
  EXPECT_TRUE(m.seed_variable_exists()) << "not deleted";
}

TEST(RandomSeed, EarlierRecordsUpTo512BytesAreTakenOverSmallerOrLargerOnesLeftAlone) {
  struct previous_case {
    uint32_t size;
    bool taken;
  };
  // 512 is the largest size still taken over and 513 the first refused; 0 is refused since it has
  // no seed to add.
  for (const previous_case &c : {previous_case{16, true}, previous_case{512, true},
                                 previous_case{513, false}, previous_case{0, false}}) {
    SCOPED_TRACE(c.size);
    seed_firmware m;
    fake::rng rng(m.fw);
    const bytes earlier = pattern(c.size, 7);
    m.publish_previous(c.size, earlier);

    EXPECT_EQ(gather_random_seed(), efi_success);
    EXPECT_EQ(m.fw.console_text(), "");
    if (c.taken) {
      EXPECT_EQ(m.published_seed(), concat(fake::rng::sequence(32), earlier));
      EXPECT_EQ(m.published_block_size(), 36 + c.size);
      ASSERT_EQ(m.fw.freed_pool().size(), 1u);
      EXPECT_EQ(m.fw.freed_pool()[0].address, m.previous);
      EXPECT_EQ(m.fw.freed_pool()[0].bytes,
                concat(bytes(m.previous_bytes.begin(), m.previous_bytes.begin() + 4),
                       bytes(c.size, 0)));
    } else {
      EXPECT_EQ(m.published_seed(), fake::rng::sequence(32));
      EXPECT_EQ(m.published_block_size(), 36u);
      EXPECT_TRUE(m.fw.freed_pool().empty());
      const auto *p = static_cast<const uint8_t *>(m.previous);
      EXPECT_EQ(bytes(p, p + m.previous_bytes.size()), m.previous_bytes)
          << "neither wiped nor freed";
    }
  }
}

// Without an RNG or the variable there is nothing to add to: no block, no
// message, and an earlier record stays as it is.
TEST(RandomSeed, NoRngAndNoVariableIsASilentNothing) {
  for (bool with_previous : {false, true}) {
    SCOPED_TRACE(with_previous);
    seed_firmware m;
    if (with_previous) {
      // The earlier record holds 8 seed bytes, yet it alone is no reason to build a new one.
      m.publish_previous(8, pattern(8, 1));
    }
    EXPECT_EQ(gather_random_seed(), efi_not_found) << "LocateProtocol's status";
    EXPECT_EQ(m.fw.console_text(), "");
    EXPECT_TRUE(m.fw.pool_calls().empty());
    if (with_previous) {
      m.expect_previous_untouched();
    } else {
      EXPECT_EQ(m.fw.table.number_of_table_entries, 0u);
    }
  }
}

TEST(RandomSeed, AllocationFailureKeepsEverythingAsItWas) {
  for (bool with_previous : {false, true}) {
    SCOPED_TRACE(with_previous);
    seed_firmware m;
    fake::rng rng(m.fw);
    m.set_seed_variable(pattern(8, 0));
    if (with_previous) {
      // Too large to be taken over; it still brings the second warning.
      m.publish_previous(513, pattern(4, 9));
    }
    m.fw.fail_call("AllocatePool", 1, efi_out_of_resources);
    EXPECT_EQ(gather_random_seed(), efi_out_of_resources);
    EXPECT_EQ(m.fw.console_text(),
              allocation_warning + (with_previous ? retaining_warning : ""));
    // The allocation comes before the sources are used up: no byte was drawn from the RNG, and the
    // variable is still there for a later boot.
    EXPECT_TRUE(rng.calls.empty());
    EXPECT_TRUE(m.seed_variable_exists());
    if (with_previous) {
      m.expect_previous_untouched();
    } else {
      EXPECT_EQ(m.fw.table.number_of_table_entries, 0u);
    }
  }
}

TEST(RandomSeed, InstallFailureGivesTheBlockBackWipedAndKeepsTheEarlierRecord) {
  seed_firmware m;
  fake::rng rng(m.fw);
  m.set_seed_variable(pattern(8, 0));
  m.publish_previous(32, pattern(32, 60));
  m.fw.fail_call("InstallConfigurationTable", 1, efi_out_of_resources);
  EXPECT_EQ(gather_random_seed(), efi_out_of_resources);
  EXPECT_EQ(m.fw.console_text(), no_seed_warning + retaining_warning);
  // The earlier record is wiped and freed after a successful install and so must have survived
  // here.
  m.expect_previous_untouched();
  ASSERT_EQ(m.fw.freed_pool().size(), 1u);
  // Size field, RNG, variable and the copy of the earlier record's seed, 76 bytes in all.
  EXPECT_EQ(m.fw.freed_pool()[0].bytes, bytes(4 + 32 + 8 + 32, 0));
  EXPECT_EQ(published_kernel_records.count, 0u);
  EXPECT_FALSE(m.seed_variable_exists()) << "consumed, as it was read";
}

// A block size that passes 0xFFFFFFFF is held there, so that the
// allocation fails instead of coming out too small.
TEST(RandomSeed, BlockSizeSaturatesAt4GiB) {
  struct size_case {
    const char *what;
    uint32_t variable_size;
    bool rng;
    uint32_t previous_size;
    uint32_t requested;
  };
  // The total is 4, plus 32 with an RNG, plus both sizes. 0xFFFFFFDB + 36 is exactly 0xFFFFFFFF;
  // 0xFFFFFFDC + 36 would wrap to 0, as would 0xFFFFFDDC + 36 + 512. In the last case 0xFFFFF000 +
  // 0x24 + 0x200 = 0xFFFFF224 fits and must be requested unchanged.
  const size_case cases[] = {
      {"just fits", 0xFFFFFFDB, true, 0, 0xFFFFFFFF},
      {"one more", 0xFFFFFFDC, true, 0, 0xFFFFFFFF},
      {"the header passes it", 0xFFFFFFFF, false, 0, 0xFFFFFFFF},
      {"the earlier record passes it", 0xFFFFFDDC, true, 512, 0xFFFFFFFF},
      {"all of them", 0xFFFFFFF0, true, 512, 0xFFFFFFFF},
      {"below", 0xFFFFF000, true, 512, 0xFFFFF224},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    seed_firmware m;
    std::optional<fake::rng> rng;
    if (c.rng) {
      rng.emplace(m.fw);
    }
    if (c.previous_size != 0) {
      m.publish_previous(c.previous_size, pattern(c.previous_size, 0));
    }
    claimed_size = c.variable_size;
    m.fw.runtime.get_variable = claim_variable_size;
    // No fail_call is needed: the fake firmware has no block of nearly 4 GiB to give.
    EXPECT_EQ(gather_random_seed(), efi_out_of_resources);
    ASSERT_EQ(m.fw.pool_calls().size(), 1u);
    EXPECT_EQ(m.fw.pool_calls()[0].size, c.requested);
    EXPECT_EQ(m.fw.console_text(),
              allocation_warning + (c.previous_size != 0 ? retaining_warning : ""));
  }
}

TEST(RandomSeed, RngBytesWithTheDefaultAlgorithm) {
  seed_firmware m;
  uint8_t buffer[20] = {};
  EXPECT_EQ(rng_get_bytes(sizeof(buffer), buffer), efi_not_found) << "no RNG";

  fake::rng rng(m.fw);
  // RAW would be refused here, so success with one logged call shows that the default algorithm is
  // asked for directly.
  rng.raw_supported = false;
  EXPECT_EQ(rng_get_bytes(sizeof(buffer), buffer), efi_success);
  EXPECT_EQ(bytes(buffer, buffer + sizeof(buffer)), fake::rng::sequence(20));
  ASSERT_EQ(rng.calls.size(), 1u);
  EXPECT_EQ(rng.calls[0].algorithm, "default");
  EXPECT_EQ(rng.calls[0].length, 20u);

  // The call made before the RNG was there never reached GetRNG, so the next one is the second.
  m.fw.fail_call("GetRNG", 2, efi_not_ready);
  EXPECT_EQ(rng_get_bytes(sizeof(buffer), buffer), efi_not_ready);
}

}  // namespace
