// The fake firmware keeps the promises of the UEFI services that the
// loader's tests rely on, and its fault injection does what it says.
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>
#include <vector>

#include "tests/unit/fake_firmware/fake_console_input.h"

namespace {

// Used below as a protocol, a vendor table and a variable namespace alike, so all the tests need
// of it is that nothing in a fresh firmware already carries it.
constexpr efi_guid test_guid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

// What one read of the map returned. The entries stay raw bytes because they lie descriptor_size
// apart, 48 in these tests, and must not be indexed by the size of the C++ struct.
struct memory_map {
  efi_status status;
  uint32_t size, key, descriptor_size, version;
  std::vector<uint8_t> bytes;
};

// Does the usual two calls: the first passes size 0 and no buffer to learn the size, the second
// fetches the map. The key returned belongs to the second call, so it is current until the map
// next changes.
memory_map read_memory_map(fake::firmware &fw) {
  memory_map map{};
  map.status = fw.boot.get_memory_map(&map.size, nullptr, &map.key, &map.descriptor_size,
                                      &map.version);
  // Too small is the expected answer to the sizing call. Any other status goes back to the test
  // with bytes left empty.
  if (map.status != efi_buffer_too_small) {
    return map;
  }
  // The exact size is enough here: the vector takes its memory from the C++ heap and not from
  // fw.boot, so the map can't grow between the two calls. A caller that allocates its buffer from
  // the firmware needs room to spare.
  map.bytes.resize(map.size);
  map.status = fw.boot.get_memory_map(&map.size, reinterpret_cast<efi_memory_descriptor *>(
                                                     map.bytes.data()),
                                      &map.key, &map.descriptor_size, &map.version);
  return map;
}

TEST(FakeFirmware, PagesAnywhereBelowALimitAndAtAnAddress) {
  // An arena of 1 MiB is 256 pages of 4 KiB.
  fake::firmware fw(1u << 20);
  efi_physical_address any = 0;
  ASSERT_EQ(fw.boot.allocate_pages(efi_allocate_any_pages, efi_loader_data, 2, &any),
            efi_success);
  EXPECT_EQ(any % efi_page_size, 0u);

  // The limit is the highest address the block may touch, inclusive. With 0xffff above the arena's
  // start, four pages (0x4000 bytes) can begin at 0xc000 at the latest. The same variable carries
  // the limit in and the block's address out.
  efi_physical_address below = fw.arena_start() + 0x10000 - 1;
  ASSERT_EQ(fw.boot.allocate_pages(efi_allocate_max_address, efi_loader_data, 4, &below),
            efi_success);
  EXPECT_LE(below + 4 * efi_page_size, fw.arena_start() + 0x10000);

  // Lies above the 64 KiB that held the previous request, so that block can't be in the way.
  efi_physical_address exact = fw.arena_start() + 0x20000;
  EXPECT_EQ(fw.boot.allocate_pages(efi_allocate_address, efi_loader_code, 1, &exact),
            efi_success);
  EXPECT_EQ(fw.boot.allocate_pages(efi_allocate_address, efi_loader_code, 1, &exact),
            efi_not_found) << "taken";
  // One byte below the arena no page can fit. This kind of request then reports a lack of
  // resources, where a taken fixed address reports not found.
  efi_physical_address too_low = fw.arena_start() - 1;
  EXPECT_EQ(fw.boot.allocate_pages(efi_allocate_max_address, efi_loader_data, 1, &too_low),
            efi_out_of_resources);
  // Counts allocations and not pages: the blocks of 2, 4 and 1 pages make three entries, and the
  // two refused requests leave none.
  EXPECT_EQ(fw.allocated_pages().size(), 3u);

  EXPECT_EQ(fw.boot.free_pages(exact, 1), efi_success);
  EXPECT_EQ(fw.boot.free_pages(exact, 1), efi_not_found) << "not allocated";
  EXPECT_EQ(fw.boot.free_pages(any, 2), efi_success);
  EXPECT_EQ(fw.boot.free_pages(below, 4), efi_success);
  EXPECT_TRUE(fw.allocated_pages().empty());
}

TEST(FakeFirmware, MemoryMapSizingKeyAndGrowth) {
  fake::firmware fw(1u << 20);
  memory_map first = read_memory_map(fw);
  ASSERT_EQ(first.status, efi_success);
  EXPECT_EQ(first.descriptor_size, 48u);
  // Nothing is allocated yet, so a single 48-byte entry covers the whole arena.
  EXPECT_EQ(first.size, 48u) << "one free range";
  auto *d = reinterpret_cast<const efi_memory_descriptor *>(first.bytes.data());
  EXPECT_EQ(d->type, efi_conventional_memory);
  EXPECT_EQ(d->physical_start, fw.arena_start());
  // 1 MiB divided by 4 KiB.
  EXPECT_EQ(d->number_of_pages, 256u);

  efi_physical_address page;
  fw.boot.allocate_pages(efi_allocate_any_pages, efi_loader_data, 1, &page);
  memory_map second = read_memory_map(fw);
  // One entry for the allocated page and one for the remaining free range. A page taken from the
  // middle would split the free memory and make three.
  EXPECT_EQ(second.size, 2 * 48u);
  EXPECT_NE(second.key, first.key) << "an allocation changes the key";

  // Adds entries without any allocation: two become five, and the key changes as it would for a
  // real change. A test can use this to make a buffer sized earlier too small.
  fw.grow_memory_map(3);
  memory_map grown = read_memory_map(fw);
  EXPECT_EQ(grown.size, 5 * 48u);
  EXPECT_NE(grown.key, second.key);

  // A probe too small answers with the size and the descriptor format.
  uint32_t size = 48, key = 0, descriptor_size = 0, version = 0;
  // Unlike the sizing call in read_memory_map, this one passes a real buffer, with room for one
  // entry where five are needed.
  std::vector<uint8_t> small(48);
  EXPECT_EQ(fw.boot.get_memory_map(&size, reinterpret_cast<efi_memory_descriptor *>(small.data()),
                                   &key, &descriptor_size, &version),
            efi_buffer_too_small);
  // The size is both input and output: 48 went in, the 240 bytes needed come out.
  EXPECT_EQ(size, 5 * 48u);
  EXPECT_EQ(descriptor_size, 48u);
  EXPECT_EQ(version, 1u);
}

TEST(FakeFirmware, ExitBootServicesWantsTheCurrentKey) {
  fake::firmware fw(1u << 20);
  memory_map map = read_memory_map(fw);
  // Makes the key just read stale without allocating anything.
  fw.change_map_key();
  EXPECT_EQ(fw.boot.exit_boot_services(fw.image_handle, map.key), efi_invalid_parameter);
  // A refused exit is recoverable: reading the map again yields the current key, and the next
  // attempt succeeds.
  map = read_memory_map(fw);
  EXPECT_EQ(fw.boot.exit_boot_services(fw.image_handle, map.key), efi_success);
  EXPECT_TRUE(fw.boot_services_exited());

  void *block;
  // Boot services are gone after a successful exit, so block is never set and must not be read.
  EXPECT_EQ(fw.boot.allocate_pool(efi_loader_data, 8, &block), efi_unsupported);
  // A call made too late is still logged, under a name that says when it came, so a test can find
  // it even if the caller ignores the status.
  EXPECT_EQ(fw.calls().back().service, "AllocatePool after ExitBootServices");
  // Runtime services outlive the boot services. An empty map is accepted here, and it still uses
  // up the one call allowed.
  EXPECT_EQ(fw.runtime.set_virtual_address_map(0, 48, 1, nullptr), efi_success);
  EXPECT_EQ(fw.runtime.set_virtual_address_map(0, 48, 1, nullptr), efi_unsupported)
      << "at most once";
}

TEST(FakeFirmware, RefusedExitLeavesOnlyTheMemoryServices) {
  fake::firmware fw(1u << 20);
  fw.change_map_key();
  // Key 0 is simply a wrong key. The refusal puts the firmware in a state between running and
  // exited, which the rest of the test explores.
  EXPECT_EQ(fw.boot.exit_boot_services(fw.image_handle, 0), efi_invalid_parameter);
  EXPECT_TRUE(fw.exit_boot_services_refused());
  void *block;
  // UEFI keeps the memory services usable after a failed exit, because the caller has to fetch the
  // map again and may need a new buffer for it.
  EXPECT_EQ(fw.boot.allocate_pool(efi_loader_data, 8, &block), efi_success);
  EXPECT_EQ(fw.boot.free_pool(block), efi_success);
  int record = 0;
  EXPECT_EQ(fw.boot.install_configuration_table(&test_guid, &record), efi_unsupported);
  EXPECT_EQ(fw.calls().back().service, "InstallConfigurationTable after a refused ExitBootServices");
  EXPECT_EQ(fw.con_out.output_string(&fw.con_out, u"x"), efi_unsupported);
  // The refused text isn't captured either, so a test that looks only at the console output sees
  // that nothing was printed.
  EXPECT_TRUE(fw.console_chunks().empty());
  // Read last, after the pool calls, so that nothing can change the map between this read and the
  // exit.
  memory_map map = read_memory_map(fw);
  EXPECT_EQ(fw.boot.exit_boot_services(fw.image_handle, map.key), efi_success);
}

TEST(FakeFirmware, VirtualMapCallIsRecorded) {
  fake::firmware fw(1u << 20);
  memory_map map = read_memory_map(fw);
  fw.boot.exit_boot_services(fw.image_handle, map.key);
  // Two entries of 56 bytes, deliberately not the 48 of the firmware's own map: the record has to
  // follow the size passed in the call. The fill byte only makes the contents recognisable.
  std::vector<uint8_t> descriptors(2 * 56, 0x3c);
  EXPECT_EQ(fw.runtime.set_virtual_address_map(
                2 * 56, 56, 1, reinterpret_cast<efi_memory_descriptor *>(descriptors.data())),
            efi_success);
  // An assertion and not an expectation, since the lines below dereference the record.
  ASSERT_TRUE(fw.virtual_map());
  EXPECT_EQ(fw.virtual_map()->map_size, 2 * 56u);
  EXPECT_EQ(fw.virtual_map()->descriptor_size, 56u);
  EXPECT_EQ(fw.virtual_map()->descriptor_version, 1u);
  EXPECT_EQ(fw.virtual_map()->descriptors, descriptors);
}

TEST(FakeFirmware, ScriptedMapAndThePageCallsMadeOnIt) {
  fake::firmware fw(1u << 20);
  // Both start zeroed, and reserved keeps type 0, which UEFI defines as reserved memory.
  efi_memory_descriptor free_range{}, reserved{};
  free_range.type = efi_conventional_memory;
  free_range.physical_start = 0x40000000;
  // 0x100 pages are 0x100000 bytes, so the free range ends at 0x40100000.
  free_range.number_of_pages = 0x100;
  reserved.physical_start = 0x50000000;
  reserved.number_of_pages = 0x100;
  // The scripted addresses are only numbers to this test; nothing reads or writes memory there.
  fw.use_scripted_memory_map({free_range, reserved});
  memory_map map = read_memory_map(fw);
  EXPECT_EQ(map.size, 2 * 48u);

  // Starts in the middle of the free range: 0x80 pages end exactly at 0x40100000, while 0x81 would
  // reach one page beyond it.
  efi_physical_address at = 0x40080000;
  EXPECT_EQ(fw.boot.allocate_pages(efi_allocate_address, efi_loader_data, 0x80, &at),
            efi_success);
  at = 0x40080000;
  EXPECT_EQ(fw.boot.allocate_pages(efi_allocate_address, efi_loader_data, 0x81, &at),
            efi_not_found) << "past the free range's end";
  at = 0x50000000;
  EXPECT_EQ(fw.boot.allocate_pages(efi_allocate_address, efi_loader_data, 1, &at),
            efi_not_found) << "not free memory";
  // With this scripted map a request that leaves the choice of address to the firmware is refused,
  // although the lower half of the free range was never asked for.
  EXPECT_EQ(fw.boot.allocate_pages(efi_allocate_any_pages, efi_loader_data, 1, &at),
            efi_out_of_resources);
  EXPECT_EQ(fw.boot.free_pages(0x40080000, 0x80), efi_success);

  // Four allocations and one free. Reading the map doesn't count as a page call, and refused
  // requests are recorded like granted ones, with the address and page count asked for.
  ASSERT_EQ(fw.page_calls().size(), 5u);
  EXPECT_EQ(fw.page_calls()[1].service, "AllocatePages");
  EXPECT_EQ(fw.page_calls()[1].type, efi_allocate_address);
  EXPECT_EQ(fw.page_calls()[1].address, 0x40080000u);
  EXPECT_EQ(fw.page_calls()[1].pages, 0x81u);
  EXPECT_EQ(fw.page_calls()[4].service, "FreePages");
  EXPECT_EQ(fw.page_calls()[4].pages, 0x80u);
}

TEST(FakeFirmware, FaultsAndHooksHitTheNthCall) {
  fake::firmware fw(1u << 20);
  // Calls are counted from 1 for each service name, so this hits the second AllocatePool.
  fw.fail_call("AllocatePool", 2, efi_out_of_resources);
  bool hook_ran_before_the_third = false;
  // One live block proves the hook runs ahead of the service: the first call made a block, the
  // second failed, and the third hasn't made its own yet. Run afterwards, the hook would see two.
  fw.on_call("AllocatePool", 3, [&] { hook_ran_before_the_third = fw.pool_blocks().size() == 1; });
  // Only b needs a starting value, as it is read after the call that fails.
  void *a, *b = nullptr, *c;
  EXPECT_EQ(fw.boot.allocate_pool(efi_loader_data, 8, &a), efi_success);
  EXPECT_EQ(fw.boot.allocate_pool(efi_loader_data, 8, &b), efi_out_of_resources);
  EXPECT_EQ(b, nullptr) << "a failed call has no effect";
  EXPECT_EQ(fw.boot.allocate_pool(efi_loader_data, 8, &c), efi_success);
  EXPECT_TRUE(hook_ran_before_the_third);
  // The injected failure counts as a call too, which matters when choosing the number for a later
  // fault or hook.
  EXPECT_EQ(fw.call_count("AllocatePool"), 3u);
  EXPECT_EQ(fw.calls()[1].status, efi_out_of_resources);
  EXPECT_EQ(fw.boot.free_pool(b), efi_invalid_parameter) << "never allocated";
}

TEST(FakeFirmware, ConfigurationTablesAreReplacedAndWithdrawn) {
  fake::firmware fw(1u << 20);
  int first = 1, second = 2;
  // A null table means removal, and there is no entry to remove yet.
  EXPECT_EQ(fw.boot.install_configuration_table(&test_guid, nullptr), efi_not_found);
  EXPECT_EQ(fw.boot.install_configuration_table(&test_guid, &first), efi_success);
  // The GUID is the key: a second install swaps the pointer in the existing entry instead of
  // adding another one.
  EXPECT_EQ(fw.boot.install_configuration_table(&test_guid, &second), efi_success);
  ASSERT_EQ(fw.table.number_of_table_entries, 1u);
  EXPECT_EQ(fw.table.configuration_table[0].vendor_table, &second);
  EXPECT_EQ(fw.boot.install_configuration_table(&test_guid, nullptr), efi_success);
  EXPECT_EQ(fw.table.number_of_table_entries, 0u);
  EXPECT_EQ(fw.config_table(test_guid), nullptr);
}

TEST(FakeFirmware, HandlesAndProtocols) {
  fake::firmware fw(1u << 20);
  int interface = 0;
  efi_handle a = fw.new_handle(), b = fw.new_handle();
  fw.install_protocol(a, test_guid, &interface);
  fw.install_protocol(b, test_guid, &interface);
  // Size 0 and no buffer ask for the space needed. The answer is in bytes and not in handles, and
  // it is passed on unchanged to the second call.
  uint32_t size = 0;
  EXPECT_EQ(fw.boot.locate_handle(efi_by_protocol, &test_guid, nullptr, &size, nullptr),
            efi_buffer_too_small);
  EXPECT_EQ(size, 2 * sizeof(efi_handle));
  efi_handle found[2];
  EXPECT_EQ(fw.boot.locate_handle(efi_by_protocol, &test_guid, nullptr, &size, found),
            efi_success);
  // Handles come back in the order in which they were made.
  EXPECT_EQ(found[0], a);
  EXPECT_EQ(found[1], b);
  void *got = nullptr;
  EXPECT_EQ(fw.boot.handle_protocol(a, &test_guid, &got), efi_success);
  EXPECT_EQ(got, &interface);
  // The handle exists but lacks the protocol, which gives unsupported and not not found.
  EXPECT_EQ(fw.boot.handle_protocol(fw.image_handle, &test_guid, &got), efi_unsupported);
  // Takes no handle. Both handles carry the same interface, so it makes no difference which one
  // answers.
  EXPECT_EQ(fw.boot.locate_protocol(&test_guid, nullptr, &got), efi_success);
  // When no handle matches, the sizing call says not found and not buffer too small, so a caller
  // must handle both answers.
  size = 0;
  EXPECT_EQ(fw.boot.locate_handle(efi_by_protocol, &efi_simple_text_input_protocol_guid, nullptr,
                                  &size, nullptr),
            efi_not_found);
}

TEST(FakeFirmware, Variables) {
  fake::firmware fw(1u << 20);
  fw.set_variable(u"Answer", test_guid, {42, 0}, efi_variable_bootservice_access);
  uint32_t size = 0, attributes = 0;
  EXPECT_EQ(fw.runtime.get_variable(u"Answer", &test_guid, &attributes, &size, nullptr),
            efi_buffer_too_small);
  EXPECT_EQ(size, 2u);
  uint8_t data[2];
  EXPECT_EQ(fw.runtime.get_variable(u"Answer", &test_guid, &attributes, &size, data),
            efi_success);
  EXPECT_EQ(data[0], 42);
  // Set back to 0 so that the check below can tell an untouched size from a written one.
  size = 0;
  EXPECT_EQ(fw.runtime.get_variable(u"Missing", &test_guid, nullptr, &size, nullptr),
            efi_not_found);
  EXPECT_EQ(size, 0u) << "an absent variable leaves the size alone";
  EXPECT_EQ(fw.runtime.set_variable(u"Answer", &test_guid, 0, 0, nullptr), efi_success);
  EXPECT_FALSE(fw.has_variable(u"Answer", test_guid)) << "size 0 deletes";

  // Two lengths, 1 and 3, show which value survives. The deletion after them would uncover an
  // older copy if setting had appended instead of replaced.
  fw.set_variable(u"Answer", test_guid, {1}, 0);
  fw.set_variable(u"Answer", test_guid, {1, 2, 3}, 0);
  size = 0;
  fw.runtime.get_variable(u"Answer", &test_guid, nullptr, &size, nullptr);
  EXPECT_EQ(size, 3u) << "set again, replaced";
  EXPECT_EQ(fw.runtime.set_variable(u"Answer", &test_guid, 0, 0, nullptr), efi_success);
  EXPECT_FALSE(fw.has_variable(u"Answer", test_guid)) << "no second copy left";
}

TEST(FakeFirmware, LoadOptionsCountTheirNul) {
  fake::firmware fw(1u << 20);
  fw.set_load_options(u"quiet");
  // Five characters and the NUL, two bytes each, make 12. Without the NUL it is 10, a form that a
  // reader of the options must not run past.
  EXPECT_EQ(fw.loaded_image.load_options_size, 12u);
  fw.set_load_options(u"quiet", false);
  EXPECT_EQ(fw.loaded_image.load_options_size, 10u);
  void *image = nullptr;
  EXPECT_EQ(fw.boot.handle_protocol(fw.image_handle, &efi_loaded_image_protocol_guid, &image),
            efi_success);
  // The protocol is the member itself, so what set_load_options changes is visible through the
  // pointer that the loader gets.
  EXPECT_EQ(image, &fw.loaded_image);
}

// The handle whose path is the longest run of whole nodes at the start of
// the path wins, and the pointer moves past what it matched.
TEST(FakeFirmware, LocateDevicePathTakesTheLongestMatch) {
  fake::firmware fw(1u << 20);
  // Each node has a type, a subtype and a two-byte little-endian length that includes this
  // four-byte header. Here a 6-byte node with the data aa bb is followed by the 4-byte end node.
  std::vector<uint8_t> volume = {0x01, 0x01, 6, 0, 0xaa, 0xbb, 0x7f, 0xff, 4, 0};
  std::vector<uint8_t> partition = {0x01, 0x01, 6, 0, 0xaa, 0xbb, 0x04, 0x01, 5, 0, 0xcc,
                                    0x7f, 0xff, 4, 0};
  // Differs from volume only in the last data byte, so comparing node headers alone would wrongly
  // match it.
  std::vector<uint8_t> other = {0x01, 0x01, 6, 0, 0xaa, 0xbc, 0x7f, 0xff, 4, 0};
  int interface = 0;
  efi_handle handles[3];
  const std::vector<uint8_t> *paths[3] = {&volume, &partition, &other};
  for (int i = 0; i < 3; ++i) {
    handles[i] = fw.new_handle();
    fw.install_protocol(handles[i], efi_device_path_protocol_guid,
                        const_cast<uint8_t *>(paths[i]->data()));
    // The search covers only handles that carry the protocol asked for, so each one needs this in
    // addition to its path.
    fw.install_protocol(handles[i], test_guid, &interface);
  }
  // The partition's path and a file node below it.
  std::vector<uint8_t> wanted = {0x01, 0x01, 6, 0, 0xaa, 0xbb, 0x04, 0x01, 5, 0, 0xcc,
                                 0x04, 0x04, 6, 0, 'a', 0x7f, 0xff, 4, 0};
  auto *path = reinterpret_cast<efi_device_path *>(wanted.data());
  efi_handle found = nullptr;
  ASSERT_EQ(fw.boot.locate_device_path(&test_guid, &path, &found), efi_success);
  // volume matches the first 6 bytes, partition 11 and other none.
  EXPECT_EQ(found, handles[1]);
  // The nodes of 6 and 5 bytes are consumed, which leaves the path at the file node.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(path), wanted.data() + 11);

  // Makes the first node differ from all three paths, as their byte here is 0xbb or 0xbc.
  wanted[5] = 0xbd;
  path = reinterpret_cast<efi_device_path *>(wanted.data());
  EXPECT_EQ(fw.boot.locate_device_path(&test_guid, &path, &found), efi_not_found);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(path), wanted.data()) << "left alone";
  EXPECT_EQ(fw.boot.locate_device_path(&efi_loaded_image_protocol_guid, &path, &found),
            efi_not_found)
      << "only handles with the protocol";
}

TEST(FakeFirmware, TimersMoveTheClockOnlyWhenAWaitNeedsThem) {
  fake::firmware fw(1u << 20);
  efi_event early, late;
  ASSERT_EQ(fw.boot.create_event(efi_evt_timer, 0, nullptr, nullptr, &late), efi_success);
  ASSERT_EQ(fw.boot.create_event(efi_evt_timer, 0, nullptr, nullptr, &early), efi_success);
  // Times are in units of 100 ns and count from the current clock. The later timer is created, set
  // and listed first, so the order of due times can't be confused with any other order.
  EXPECT_EQ(fw.boot.set_timer(late, efi_timer_relative, 500), efi_success);
  EXPECT_EQ(fw.boot.set_timer(early, efi_timer_relative, 200), efi_success);
  EXPECT_EQ(fw.clock(), 0u);

  efi_event both[] = {late, early};
  uint32_t index = 9;
  EXPECT_EQ(fw.boot.wait_for_event(2, both, &index), efi_success);
  // The timer due first ends the wait, even from second place in the list, and the clock jumps
  // straight to its time.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(fw.clock(), 200u);
  // The first wait used up the early timer's signal. Had it stayed set, this wait would report
  // index 1 again at 200.
  EXPECT_EQ(fw.boot.wait_for_event(2, both, &index), efi_success);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(fw.clock(), 500u);
  // Both spent: nothing would ever end this wait.
  EXPECT_THROW(fw.boot.wait_for_event(2, both, &index), std::logic_error);

  // A Stall past the due time leaves the timer signalled.
  fw.boot.set_timer(early, efi_timer_relative, 100);
  // Stall takes microseconds: 20 of them are 200 clock units, so 500 becomes 700. The timer was
  // due at 600.
  fw.boot.stall(20);
  EXPECT_EQ(fw.clock(), 700u);
  EXPECT_EQ(fw.boot.wait_for_event(1, &early, &index), efi_success);
  // The signal was already there, so the wait had no reason to move the clock.
  EXPECT_EQ(fw.clock(), 700u);

  EXPECT_EQ(fw.timer_calls().size(), 3u);
  EXPECT_EQ(fw.timer_calls()[0].trigger_time, 500u);
  // A spent timer is still an open event until the caller closes it.
  EXPECT_EQ(fw.open_events().size(), 2u);
  EXPECT_EQ(fw.boot.close_event(early), efi_success);
  EXPECT_EQ(fw.boot.close_event(early), efi_invalid_parameter);
  EXPECT_EQ(fw.boot.wait_for_event(1, &early, &index), efi_invalid_parameter);
  EXPECT_EQ(fw.open_events(), std::vector<efi_event>{late});
}

TEST(FakeFirmware, TimerOnlyOnATimerEvent) {
  fake::firmware fw(1u << 20);
  efi_event plain;
  ASSERT_EQ(fw.boot.create_event(0, 0, nullptr, nullptr, &plain), efi_success);
  EXPECT_EQ(fw.boot.set_timer(plain, efi_timer_relative, 1), efi_invalid_parameter);
  // An event made on the firmware's side isn't a timer either.
  EXPECT_EQ(fw.boot.set_timer(fw.new_event(), efi_timer_relative, 1), efi_invalid_parameter);
}

TEST(FakeFirmware, WaitEndsOnTheFirstSignalledEventInTheOrderGiven) {
  fake::firmware fw(1u << 20);
  efi_event a = fw.new_event(), b = fw.new_event();
  fw.signal(b);
  fw.signal(a);
  efi_event events[] = {b, a};
  uint32_t index = 9;
  EXPECT_EQ(fw.boot.wait_for_event(2, events, &index), efi_success);
  // Each wait reports one event and clears its signal, so a is still signalled for the second
  // wait.
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(fw.boot.wait_for_event(2, events, &index), efi_success);
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(fw.open_events().empty()) << "the firmware's own events are not the caller's";
}

TEST(FakeFirmware, ConsoleKeysArriveOnTheClock) {
  fake::firmware fw(1u << 20);
  EXPECT_EQ(fw.table.con_in, nullptr) << "no console input unless a test adds one";
  {
    // The block ends the console's life before the firmware's: the constructor puts its protocol
    // in the system table, and con_in is null again once it is destroyed.
    fake::console_input input(fw);
    ASSERT_EQ(fw.table.con_in, &input.protocol);
    efi_input_key key{};
    EXPECT_EQ(input.protocol.read_key_stroke(&input.protocol, &key), efi_not_ready);
    input.press({0, u'a'}, 1000);
    // Without a time of its own, this key still queues behind the first one and can't be read
    // before it.
    input.press({0, u'b'});
    EXPECT_EQ(input.protocol.read_key_stroke(&input.protocol, &key), efi_not_ready);
    uint32_t index = 9;
    EXPECT_EQ(fw.boot.wait_for_event(1, &input.protocol.wait_for_key, &index), efi_success);
    // The wait itself moves the clock to the first key's arrival. Polling with read_key_stroke
    // leaves it alone.
    EXPECT_EQ(fw.clock(), 1000u);
    EXPECT_EQ(input.protocol.read_key_stroke(&input.protocol, &key), efi_success);
    EXPECT_EQ(key.unicode_char, u'a');
    EXPECT_EQ(fw.boot.wait_for_event(1, &input.protocol.wait_for_key, &index), efi_success);
    EXPECT_EQ(input.protocol.read_key_stroke(&input.protocol, &key), efi_success);
    EXPECT_EQ(key.unicode_char, u'b');
    // The two polls that found no key aren't counted.
    EXPECT_EQ(input.keys_read(), 2u);
  }
  EXPECT_EQ(fw.table.con_in, nullptr);
}

TEST(FakeFirmware, FirmwarePoolIsTheCallersWithoutALoggedCall) {
  fake::firmware fw(1u << 20);
  // For memory that a service hands to its caller, such as the mode information from QueryMode.
  // The caller must free it with FreePool, but no AllocatePool shows up in the counts.
  void *block = fw.firmware_pool(16);
  EXPECT_EQ(fw.call_count("AllocatePool"), 0u);
  ASSERT_EQ(fw.pool_blocks().count(block), 1u);
  EXPECT_EQ(fw.boot.free_pool(block), efi_success);
  EXPECT_TRUE(fw.pool_blocks().empty());
}

// What a test reads of the pool: every request, each block's bytes as
// FreePool found them, and writes past a block's end.
TEST(FakeFirmware, PoolRequestsFreedBytesAndWritesPastTheEnd) {
  fake::firmware fw(1u << 20);
  void *block = nullptr;
  // One byte more than the arena holds. The refused request still appears in pool_calls.
  EXPECT_EQ(fw.boot.allocate_pool(efi_loader_data, (1u << 20) + 1, &block),
            efi_out_of_resources) << "more than the arena";
  ASSERT_EQ(fw.boot.allocate_pool(efi_acpi_reclaim_memory, 5, &block), efi_success);
  ASSERT_EQ(fw.pool_calls().size(), 2u);
  EXPECT_EQ(fw.pool_calls()[0].size, (1u << 20) + 1);
  EXPECT_EQ(fw.pool_calls()[1].type, efi_acpi_reclaim_memory);

  auto *bytes = static_cast<uint8_t *>(block);
  std::fill_n(bytes, 5, 7);
  EXPECT_FALSE(fw.written_past_end(block));
  // The first byte after the block's five. Storing 0 must be noticed as well as any other value.
  bytes[5] = 0;
  EXPECT_TRUE(fw.written_past_end(block));
  // From here on block serves only as an address to compare; its contents are read from the
  // record.
  EXPECT_EQ(fw.boot.free_pool(block), efi_success);
  ASSERT_EQ(fw.freed_pool().size(), 1u);
  EXPECT_EQ(fw.freed_pool()[0].address, block);
  EXPECT_EQ(fw.freed_pool()[0].type, efi_acpi_reclaim_memory);
  // Holds the five bytes requested, without the stray one behind them.
  EXPECT_EQ(fw.freed_pool()[0].bytes, std::vector<uint8_t>(5, 7));
  EXPECT_TRUE(fw.freed_pool()[0].written_past_end);
}

}  // namespace
