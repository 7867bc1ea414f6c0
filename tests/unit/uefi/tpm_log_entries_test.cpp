// Sizes read from the firmware's TPM event log: entries judged against the
// log's header, the log's extent from its last entry, and the final-events
// table. Every log lies in guarded memory, so a read past what the bounds
// allow faults the test.
#include "uefi/tpm_log_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/guarded_memory.h"
#include "tests/unit/uefi/tpm_log_fixtures.h"
#include "uefi/efi/tcg2.h"

namespace {

using namespace tpm_fixture;

const bytes ten_bytes(10, 0xee);
const std::vector<algorithm> sha1_sha256{sha1, sha256};

// tcg2_event_size over [header][entry] in one guarded buffer, bounded by
// its end.
uint32_t entry_size(const bytes &header, const bytes &entry) {
  bytes log = header;
  append(log, entry);
  fake::guarded_bytes memory(log);
  return tcg2_event_size(memory.address() + header.size(), memory.address(), memory.end());
}

struct entry_case {
  const char *what;
  std::vector<algorithm> listed;
  std::function<void(bytes &)> spoil_header;
  bytes entry;
  uint32_t size;
};

TEST(Tcg2EventSize, EntriesJudgedByTheHeader) {
  const auto keep = [](bytes &) {};
  auto sha1_twice = std::vector<algorithm>{sha1, {sha1.id, 32}};
  auto sixteen = std::vector<algorithm>(tpm_max_algorithms, sha1);
  auto seventeen = std::vector<algorithm>(tpm_max_algorithms + 1, sha1);
  const entry_case cases[] = {
      {"the header's order", sha1_sha256, keep, event2(0, 13, {sha1, sha256}, ten_bytes), 82},
      {"the other order", sha1_sha256, keep, event2(0, 13, {sha256, sha1}, ten_bytes), 82},
      {"no event data", sha1_sha256, keep, event2(7, post_code_event, {sha1, sha256}, {}), 72},
      {"an algorithm the header lacks", sha1_sha256, keep,
       event2(0, 13, {sha1, sha384}, ten_bytes), 0},
      {"fewer digests than algorithms", sha1_sha256, keep, event2(0, 13, {sha256}, ten_bytes),
       0},
      {"more digests than algorithms", sha1_sha256, keep,
       event2(0, 13, {sha1, sha256, sha1}, ten_bytes), 0},
      {"the first of two listings counts", sha1_twice, keep,
       event2(0, 13, {sha1, sha1}, ten_bytes), 12 + 22 + 22 + 4 + 10},
      {"type 0 without data", sha1_sha256, keep, event2(0, 0, {sha1, sha256}, {}), 0},
      {"type 0 with data", sha1_sha256, keep, event2(0, 0, {sha1, sha256}, ten_bytes), 82},
      {"as many algorithms as any TPM has", sixteen, keep,
       event2(0, 13, sixteen, ten_bytes), 12 + 16 * 22 + 4 + 10},
      {"more algorithms than any TPM has", seventeen, keep,
       event2(0, 13, seventeen, ten_bytes), 0},
      {"header in PCR 1", sha1_sha256, [](bytes &h) { h[0] = 1; },
       event2(0, 13, {sha1, sha256}, ten_bytes), 0},
      {"header not EV_NO_ACTION", sha1_sha256, [](bytes &h) { h[4] = post_code_event; },
       event2(0, 13, {sha1, sha256}, ten_bytes), 0},
      {"header with a digest", sha1_sha256, [](bytes &h) { h[27] = 1; },
       event2(0, 13, {sha1, sha256}, ten_bytes), 0},
      {"another signature", sha1_sha256, [](bytes &h) { h[header_signature + 14] = '2'; },
       event2(0, 13, {sha1, sha256}, ten_bytes), 0},
      {"signature without its NUL", sha1_sha256,
       [](bytes &h) { h[header_signature + 15] = ' '; },
       event2(0, 13, {sha1, sha256}, ten_bytes), 0},
      {"no algorithms", {}, keep, event2(0, 13, {}, ten_bytes), 0},
      {"more algorithms than the header holds", sha1_sha256,
       [](bytes &h) { set_u32(h, header_algorithm_count, 3); },
       event2(0, 13, {sha1, sha256, sha1}, ten_bytes), 0},
      {"header event too short for its fields", sha1_sha256,
       [](bytes &h) { set_u32(h, header_event_size, 27); },
       event2(0, 13, {sha1, sha256}, ten_bytes), 0},
      {"event data past the end", sha1_sha256, keep,
       [] {
         bytes e = event2(0, 13, {sha1, sha256}, ten_bytes);
         e.resize(e.size() - 1);
         return e;
       }(),
       0},
      {"digests past the end", sha1_sha256, keep,
       [] {
         bytes e = event2(0, 13, {sha1, sha256}, ten_bytes);
         e.resize(12 + 22 + 10);
         return e;
       }(),
       0},
      {"a digest's algorithm past the end", sha1_sha256, keep,
       [] {
         bytes e = event2(0, 13, {sha1, sha256}, ten_bytes);
         e.resize(12 + 22 + 1);
         return e;
       }(),
       0},
      {"no digest count", sha1_sha256, keep, bytes{0, 0, 0, 0, 13, 0, 0, 0, 2, 0}, 0},
  };
  for (const entry_case &c : cases) {
    SCOPED_TRACE(c.what);
    bytes header = spec_id_header(c.listed);
    c.spoil_header(header);
    EXPECT_EQ(entry_size(header, c.entry), c.size);
  }
}

// The header's own size bounds the reads of its list, not the memory
// that follows it.
TEST(Tcg2EventSize, HeaderListReadOnlyWithinTheHeader) {
  bytes header = spec_id_header(sha1_sha256);
  set_u32(header, header_algorithm_count, 3);
  header.resize(header.size() - 1);  // the list's end is the header's end
  fake::guarded_bytes header_memory(header);
  fake::guarded_bytes entry(event2(0, 13, {sha1, sha256, sha384}, ten_bytes));
  EXPECT_EQ(tcg2_event_size(entry.address(), header_memory.address(), address_space_end), 0u);
}

TEST(Tcg2EventSize, SizesThatWrapTheAddressSpace) {
  bytes header = spec_id_header(sha1_sha256);
  bytes entry = event2(0, 13, {sha1, sha256}, {});
  set_u32(entry, entry.size() - 4, 0xfffffff0);
  fake::guarded_bytes header_memory(header);
  fake::guarded_bytes entry_memory(entry);
  EXPECT_EQ(tcg2_event_size(entry_memory.address(), header_memory.address(), address_space_end),
            0u);
}

// A log of three entries after its header, in guarded memory.
struct format2_log {
  format2_log()
      : memory([] {
          bytes log = spec_id_header(sha1_sha256);
          append(log, event2(0, 8, {sha1, sha256}, ten_bytes));
          append(log, event2(7, 13, {sha256, sha1}, bytes(3, 1)));
          append(log, event2(9, tag_event, {sha1, sha256}, bytes(40, 2)));
          return log;
        }()) {}
  uint64_t last_entry() const { return memory.end() - (12 + 22 + 34 + 4 + 40); }
  fake::guarded_bytes memory;
};

struct format1_log {
  format1_log()
      : memory([] {
          bytes log = pcr_event(0, 8, ten_bytes, 0x11);
          append(log, pcr_event(4, 13, bytes(5, 3), 0x22));
          return log;
        }()) {}
  uint64_t last_entry() const { return memory.end() - 37; }
  fake::guarded_bytes memory;
};

TEST(TpmLogSize, FromTheStartToTheEndOfTheLastEntry) {
  format2_log log2;
  uint32_t size = 1;
  ASSERT_TRUE(tpm_log_size(2, log2.memory.address(), log2.last_entry(), address_space_end,
                           &size));
  EXPECT_EQ(size, log2.memory.size());

  format1_log log1;
  ASSERT_TRUE(tpm_log_size(1, log1.memory.address(), log1.last_entry(), address_space_end,
                           &size));
  EXPECT_EQ(size, log1.memory.size()) << "32 + EventSize, with no header test";

  ASSERT_TRUE(tpm_log_size(2, log2.memory.address(), 0, address_space_end, &size));
  EXPECT_EQ(size, 0u) << "no last entry: an empty log";
}

// A last entry that the header does not size is left out: the copy ends
// where it begins.
TEST(TpmLogSize, AnInvalidLastEntryCountsNothing) {
  bytes log = spec_id_header(sha1_sha256);
  append(log, event2(0, 8, {sha1, sha256}, ten_bytes));
  const size_t last = log.size();
  append(log, event2(0, 8, {sha1, sha384}, ten_bytes));
  fake::guarded_bytes memory(log);
  uint32_t size = 0;
  ASSERT_TRUE(tpm_log_size(2, memory.address(), memory.address() + last, address_space_end,
                           &size));
  EXPECT_EQ(size, last);

  log[header_signature] = 'X';
  fake::guarded_bytes spoiled(log);
  ASSERT_TRUE(tpm_log_size(2, spoiled.address(), spoiled.address() + last, address_space_end,
                           &size));
  EXPECT_EQ(size, last) << "nor does any entry after a header that is not valid";
}

TEST(TpmLogSize, LogsThatCannotBeCopied) {
  format2_log log2;
  format1_log log1;
  const uint64_t above_4_gib = uint64_t{1} << 32;
  bytes huge_last = pcr_event(0, 8, {});
  set_u32(huge_last, 28, 0xfffffff0);
  fake::guarded_bytes huge(huge_last);
  struct refusal {
    const char *what;
    uint32_t format;
    uint64_t location, last_entry;
    uint32_t end;
  };
  const refusal cases[] = {
      {"last entry below the start", 2, log2.last_entry(), log2.memory.address(),
       address_space_end},
      {"format 1, last entry below the start", 1, log1.last_entry(), log1.memory.address(),
       address_space_end},
      {"log above 4 GiB", 2, log2.memory.address() + above_4_gib,
       log2.last_entry() + above_4_gib, address_space_end},
      {"log whose low half is readable", 2, log2.memory.address() + above_4_gib,
       log2.last_entry(), address_space_end},
      {"last entry above 4 GiB", 2, log2.memory.address(), log2.last_entry() + above_4_gib,
       address_space_end},
      {"empty log above 4 GiB", 2, log2.memory.address() + above_4_gib, 0, address_space_end},
      {"format 1 entry beyond the address space", 1, huge.address(), huge.address(),
       address_space_end},
      {"format 1 entry past the end", 1, log1.memory.address(), log1.last_entry(),
       log1.memory.end() - 1},
      {"format 1 entry header past the end", 1, huge.address(), huge.address() + 1,
       huge.end()},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t size = 0x5a5a5a5a;
    EXPECT_FALSE(tpm_log_size(c.format, c.location, c.last_entry, c.end, &size));
    EXPECT_EQ(size, 0x5a5a5a5au) << "untouched";
  }
}

// tpm_final_events_size over [log header][final-events table] in one
// guarded buffer, bounded by its end.
uint32_t final_size(const bytes &header, const bytes &table) {
  bytes memory_bytes = header;
  append(memory_bytes, table);
  fake::guarded_bytes memory(memory_bytes);
  return tpm_final_events_size(memory.address() + header.size(), memory.address(),
                               memory.end());
}

TEST(TpmFinalEventsSize, ValidEventsUpToTheFirstInvalidOne) {
  const bytes header = spec_id_header(sha1_sha256);
  const bytes first = event2(9, tag_event, {sha1, sha256}, bytes(39, 1));
  const bytes second = event2(9, tag_event, {sha256, sha1}, bytes(52, 2));
  const bytes invalid = event2(9, tag_event, {sha1}, ten_bytes);
  const uint32_t both = static_cast<uint32_t>(first.size() + second.size());
  struct final_case {
    const char *what;
    uint64_t number_of_events;
    std::vector<bytes> entries;
    uint32_t size;
  };
  const final_case cases[] = {
      {"two events", 2, {first, second}, both},
      {"the first of two", 1, {first, second}, static_cast<uint32_t>(first.size())},
      {"no events", 0, {first, second}, 0},
      {"low 32 bits 0", uint64_t{1} << 32, {first, second}, 0},
      {"top bit of the count set", 0x80000002, {first, second}, 0},
      {"high half ignored", (uint64_t{5} << 32) | 2, {first, second}, both},
      {"an invalid second event", 3, {first, invalid, second}, static_cast<uint32_t>(first.size())},
      {"more events counted than written", 3, {first, second}, both},
      // Stopping at the invalid entry: two billion passes over it would
      // give the same sum, but only after minutes.
      {"the largest count", 0x7fffffff, {first, invalid}, static_cast<uint32_t>(first.size())},
  };
  for (const final_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(final_size(header, final_events(c.number_of_events, c.entries)), c.size);
  }

  bytes spoiled = header;
  spoiled[0] = 1;
  EXPECT_EQ(final_size(spoiled, final_events(2, {first, second})), 0u)
      << "no event is valid under a header that is not";
}

TEST(TpmFinalEventsSize, TableCutShort) {
  const bytes header = spec_id_header(sha1_sha256);
  bytes table = final_events(2, {});
  table.resize(12);  // NumberOfEvents itself runs past the end
  EXPECT_EQ(final_size(header, table), 0u);
}

}  // namespace
