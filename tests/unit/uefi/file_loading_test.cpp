// Files named by a file option of the load options: how names are found in
// the raw options, which volume and name each is opened by, how the files
// join in one buffer, and that every failure gives the buffer back and
// leaves the outputs alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_device_path_text.h"
#include "tests/unit/fake_firmware/fake_file_system.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/byte_patterns.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/file_loading.h"
#include "uefi/page_allocation.h"
#include "uefi/tpm_event_log.h"

// The load options' measurement, which the command line's code beside the
// load-options hook calls; never reached here.
efi_status tpm_measure_data(uint32_t, uint32_t, tpm_event_index) {
  return efi_unsupported;
}

namespace {

constexpr char16 dtb[] = u"dtb=";
constexpr char16 initrd[] = u"initrd=";
// The highest 32-bit address. As both limits it leaves the soft limit equal to the hard one, so a
// load makes one allocation attempt per buffer.
constexpr uint32_t no_limit = 0xFFFFFFFF;
// This differs from 0 on purpose: a load that finds nothing to load writes 0 to both outputs,
// while one that fails must not write them at all.
constexpr uint32_t untouched = 0xDEADBEEF;

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>> &files) {
  std::vector<uint8_t> all;
  for (const auto &file : files) {
    all.insert(all.end(), file.begin(), file.end());
  }
  return all;
}

struct load_result {
  efi_status status;
  uint32_t address = untouched;
  uint32_t size = untouched;
  std::vector<uint8_t> bytes;  // what the buffer holds, on success
};

// The option's size is passed in bytes and without its NUL: "dtb=" is 4 units, so 8.
load_result load(fake::firmware &fw, const char16 *option = dtb, uint32_t soft = no_limit,
                 uint32_t hard = no_limit) {
  load_result r;
  int32_t option_size = static_cast<int32_t>(std::char_traits<char16>::length(option) * 2);
  r.status = load_files_from_command_line(&fw.loaded_image, option, option_size, soft, hard,
                                          &r.address, &r.size);
  if (r.status == efi_success) {
    // The loader reports a 32-bit address, so turning it back into a pointer works only while the
    // fake firmware's pages lie below 4 GiB in the test process.
    auto *start = reinterpret_cast<const uint8_t *>(r.address);
    r.bytes.assign(start, start + r.size);
  }
  return r;
}

// The image's own volume, on the loaded image's device.
struct image_volume {
  // The loader finds the image's own volume through the loaded image's device handle, so this
  // object has to exist before the load. A test that leaves it out has an image on a device
  // without a file system.
  explicit image_volume(fake::firmware &fw) : volume(fw) {
    fw.loaded_image.device_handle = volume.handle;
  }
  fake::file_system volume;
};

class FileLoading : public ::testing::Test {
protected:
  void SetUp() override {
    reset_loader_globals();
    // The loader keeps the protocol it once found in this global. Left over from an earlier test,
    // it would point into a fake that has been destroyed.
    path_from_text_protocol = nullptr;
  }
};

// What a load that failed must leave: the outputs as they were, no pages
// of the loader's, every root and file closed.
void expect_nothing_left(const fake::firmware &fw, const load_result &r,
                         const fake::file_system &volume) {
  // This holds for failures only. A load that merely finds nothing sets both outputs to 0, and a
  // successful one leaves its pages to the caller. Handles are counted on the one volume passed
  // in.
  EXPECT_EQ(r.address, untouched);
  EXPECT_EQ(r.size, untouched);
  EXPECT_TRUE(fw.allocated_pages(efi_loader_data).empty()) << "the buffer given back";
  EXPECT_EQ(volume.open_handles(), 0u);
}

// --- names in the load options ------------------------------------------------

std::vector<std::u16string> names_in(const std::u16string &options, const char16 *option) {
  // The cursor counts units, not bytes, and next_file_name moves it past each name it returns, so
  // the loop goes on from there with the same cursor.
  load_option_cursor cursor{options.data(), static_cast<uint32_t>(options.size())};
  uint32_t option_units = static_cast<uint32_t>(std::char_traits<char16>::length(option));
  std::vector<std::u16string> names;
  char16 name[file_name_units + 1];
  name[file_name_units] = 0x7777;  // a unit past the area, which nothing may write
  while (next_file_name(&cursor, option, option_units, name)) {
    // The string is built up to the NUL, so this also relies on each name being terminated inside
    // its area, even one that was cut.
    names.push_back(name);
    // Each name uses up at least the units of its option, so there can't be more names than units.
    // Passing that count means the cursor stands still, and the break keeps the test from running
    // forever.
    if (names.size() > options.size()) {
      ADD_FAILURE() << "the scan does not advance";
      break;
    }
  }
  EXPECT_EQ(name[file_name_units], 0x7777);
  return names;
}

TEST_F(FileLoading, NamesFoundInTheRawOptions) {
  using namespace std::string_literals;
  const std::u16string long_name(300, u'n');
  struct scan_case {
    const char *what;
    std::u16string options;
    const char16 *option;
    std::vector<std::u16string> names;
  };
  // A name runs to the next space, line feed or NUL, or to the end of the options. "dtb=" as the
  // very last units names nothing, but "dtb= root=x" yields an empty name, because a unit follows
  // the option. The s suffix on the literal with NULs keeps them in the string, which would
  // otherwise end at the first.
  const scan_case cases[] = {
      {"no option", u"root=/dev/vda console=ttyAMA0", dtb, {}},
      {"the option as the last units", u"root=/dev/vda dtb=", dtb, {}},
      {"one unit after it is enough", u"dtb=a", dtb, {u"a"}},
      {"inside a longer word", u"xdtb=a.dtb", dtb, {u"a.dtb"}},
      {"case matters", u"DTB=a.dtb Initrd=b", initrd, {}},
      {"separators after the option skipped", u"dtb=\\/a.dtb", dtb, {u"a.dtb"}},
      {"slashes inside the name kept", u"dtb=dir/a.dtb", dtb, {u"dir/a.dtb"}},
      {"tab, quote, comma and return belong to the name", u"dtb=a\tb\",c\r d", dtb,
       {u"a\tb\",c\r"}},
      {"two names", u"initrd=a initrd=b", initrd, {u"a", u"b"}},
      {"a line feed ends a name", u"initrd=a\ninitrd=b", initrd, {u"a", u"b"}},
      {"a NUL ends a name, not the search", u"quiet\0initrd=a\0initrd=b"s, initrd,
       {u"a", u"b"}},
      {"the other option is not read", u"initrd=a dtb=b", dtb, {u"b"}},
      {"an empty name is a name", u"dtb= root=x", dtb, {u""}},
      {"only separators", u"dtb=//", dtb, {u""}},
      {"the option inside a name is part of it", u"dtb=dtb=a", dtb, {u"dtb=a"}},
      {"a name of 300 units keeps 255", u"dtb=" + long_name, dtb,
       {long_name.substr(0, 255)}},
      // The search goes on at the 256th unit: one unit later and it would
      // miss this occurrence.
      {"the search resumes at the 256th unit", u"dtb=" + std::u16string(255, u'n') + u"dtb=b",
       dtb, {std::u16string(255, u'n'), u"b"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names_in(c.options, c.option), c.names);
  }
}

TEST_F(FileLoading, ScanLeavesTheNameAloneWhenNothingIsFound) {
  const std::u16string options = u"quiet dtb=";
  load_option_cursor cursor{options.data(), static_cast<uint32_t>(options.size())};
  char16 name[file_name_units] = {u'k', 0};
  // The option is matched in the last 4 of the 10 units, with no unit left for a name, so the call
  // reports nothing found.
  EXPECT_FALSE(next_file_name(&cursor, dtb, 4, name));
  EXPECT_EQ(name[0], u'k');
  // A search without a result also leaves the cursor where it was, so the second call below still
  // has all 10 units to look at.
  EXPECT_EQ(cursor.count, options.size());
  EXPECT_FALSE(next_file_name(&cursor, dtb, 0, name)) << "an empty option names nothing";
}

TEST_F(FileLoading, OptionsAreReadOnlyAsFarAsTheirSize) {
  // Eleven bytes: five whole units, "dtb=a"; the half unit and anything
  // after it lie beyond a page that faults when read.
  fake::firmware fw;
  image_volume image(fw);
  image.volume.files[u"a"] = {bytes_of(10, 1)};
  fw.set_load_options_before_guard_page(u"dtb=ab", 11);
  load_result r = load(fw);
  ASSERT_EQ(r.status, efi_success);
  // Rounding the 11 bytes up to six units would make the name "ab" or fault on the guard page;
  // rounding down gives "a".
  EXPECT_EQ(image.volume.opened, std::vector<std::u16string>{u"a"});
  EXPECT_EQ(r.bytes, bytes_of(10, 1));
}

TEST_F(FileLoading, NothingNamed) {
  struct none_case {
    const char *what;
    std::u16string options;
    bool null_options;
  };
  const none_case cases[] = {
      {"no option", u"root=/dev/vda initrd=x", false},
      {"no options at all", u"", false},
      {"null options with a size", u"dtb=a", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    image_volume image(fw);
    // The text protocol is installed although nothing is named, so that any attempt to convert a
    // name would show up among the firmware calls.
    fake::device_path_from_text text(fw);
    fw.set_load_options(c.options);
    if (c.null_options) {
      // The size set just before stays, so the loader has to look at the pointer itself and can't
      // rely on a size of 0.
      fw.loaded_image.load_options = nullptr;
    }
    load_result r = load(fw);
    // This status tells "nothing to load" apart from a failure, and it comes with both outputs at
    // 0 instead of unchanged.
    EXPECT_EQ(r.status, efi_not_ready);
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_TRUE(fw.calls().empty()) << "no firmware call at all";
  }
}

TEST_F(FileLoading, MissingOutputsRefusedBeforeAnything) {
  fake::firmware fw;
  image_volume image(fw);
  image.volume.files[u"a"] = {bytes_of(10, 1)};
  fw.set_load_options(u"dtb=a");
  uint32_t value = untouched;
  // The options do name an existing file here, so only the check of the output pointers can keep
  // the loader from touching the firmware. The output that is present stays unwritten too.
  EXPECT_EQ(load_files_from_command_line(&fw.loaded_image, dtb, 8, no_limit, no_limit, nullptr,
                                         &value),
            efi_invalid_parameter);
  EXPECT_EQ(load_files_from_command_line(&fw.loaded_image, dtb, 8, no_limit, no_limit, &value,
                                         nullptr),
            efi_invalid_parameter);
  EXPECT_EQ(value, untouched);
  EXPECT_TRUE(fw.calls().empty());
}

// --- files on the image's own volume ---------------------------------------------

TEST_F(FileLoading, PlainPathOnTheImagesVolumeWithBackslashes) {
  fake::firmware fw;
  image_volume image(fw);
  fake::device_path_from_text text(fw);
  // The option's "/boot/dir/a.dtb" goes through two steps: the leading separator is skipped,
  // giving "boot/dir/a.dtb", and once that proves not to be device-path text, its slashes become
  // backslashes. The fake volume knows the file by this final form only.
  image.volume.files[u"boot\\dir\\a.dtb"] = {bytes_of(700, 3)};
  fw.set_load_options(u"\\varko.efi dtb=/boot/dir/a.dtb root=/dev/vda");
  load_result r = load(fw);
  ASSERT_EQ(r.status, efi_success);
  EXPECT_EQ(r.bytes, bytes_of(700, 3));
  EXPECT_EQ(image.volume.opened, std::vector<std::u16string>{u"boot\\dir\\a.dtb"});
  EXPECT_EQ(image.volume.open_modes, std::vector<uint64_t>{efi_file_mode_read});
  EXPECT_EQ(text.converted, std::vector<std::u16string>{u"boot/dir/a.dtb"})
      << "tried as device-path text first, before the slashes change";
  EXPECT_EQ(image.volume.open_handles(), 0u);
  EXPECT_TRUE(fw.pool_blocks().empty()) << "the converted path given back";
  EXPECT_EQ(fw.console_text(), "");
  // After success one allocation remains, and it starts at the returned address: the buffer now
  // belongs to the caller, who has to free it.
  EXPECT_EQ(fw.allocated_pages(efi_loader_data).size(), 1u);
  EXPECT_EQ(fw.allocated_pages(efi_loader_data)[0].start, r.address);
}

TEST_F(FileLoading, NamesJoinedInOneBufferInTheirOrder) {
  fake::firmware fw;
  image_volume image(fw);
  const auto a = bytes_of(100, 1), b = bytes_of(3000, 2), c = bytes_of(2000, 3);
  image.volume.files[u"a"] = {a};
  image.volume.files[u"b"] = {b};
  image.volume.files[u"c"] = {c};
  // An empty file is still opened, but it adds no bytes and causes no allocation, and the files
  // around it join without a gap.
  image.volume.files[u"empty"] = {};
  fw.set_load_options(u"initrd=a initrd=empty initrd=b quiet initrd=c");
  load_result r = load(fw, initrd);
  ASSERT_EQ(r.status, efi_success);
  EXPECT_EQ(r.size, 5100u);
  EXPECT_EQ(r.bytes, joined({a, b, c}));
  EXPECT_EQ(image.volume.opened,
            (std::vector<std::u16string>{u"a", u"empty", u"b", u"c"}));
  // One page for a and b, read in place; two for c: one move, the first
  // page given back after its 3100 bytes were copied.
  std::vector<std::pair<std::string, uint32_t>> page_calls;
  for (const auto &call : fw.page_calls()) {
    page_calls.push_back({call.service, call.pages});
  }
  // The running total decides when the buffer moves: 100 + 3000 = 3100 bytes fit one page of 4096,
  // 3100 + 2000 = 5100 need two. The new pages are requested before the old one is freed, since
  // both must exist during the copy.
  EXPECT_EQ(page_calls, (std::vector<std::pair<std::string, uint32_t>>{
                            {"AllocatePages", 1}, {"AllocatePages", 2}, {"FreePages", 1}}));
  ASSERT_EQ(fw.allocated_pages(efi_loader_data).size(), 1u);
  EXPECT_EQ(fw.allocated_pages(efi_loader_data)[0].pages, 2u);
  EXPECT_EQ(image.volume.open_handles(), 0u);
}

TEST_F(FileLoading, OnlyEmptyFilesLoadNothing) {
  fake::firmware fw;
  image_volume image(fw);
  image.volume.files[u"e1"] = {};
  image.volume.files[u"e2"] = {};
  fw.set_load_options(u"initrd=e1 initrd=e2");
  load_result r = load(fw, initrd);
  // Files were named and opened, yet the result is the same as with no option at all, so a caller
  // never receives a buffer of size 0 as a success.
  EXPECT_EQ(r.status, efi_not_ready);
  EXPECT_EQ(r.address, 0u);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(fw.call_count("AllocatePages"), 0u);
  EXPECT_EQ(fw.call_count("Read"), 0u);
  EXPECT_EQ(image.volume.open_handles(), 0u);
}

TEST_F(FileLoading, ReadsUntilTheWholeFileIsThere) {
  fake::firmware fw;
  image_volume image(fw);
  image.volume.files[u"a"] = {bytes_of(10000, 9)};
  image.volume.files[u"a"].read_chunk = 4096;
  fw.set_load_options(u"dtb=a");
  load_result r = load(fw);
  ASSERT_EQ(r.status, efi_success);
  EXPECT_EQ(r.bytes, bytes_of(10000, 9));
  // Reads of 4096, 4096 and 1808 bytes make up the 10000. The loader stops as soon as the size is
  // reached and makes no further read to look for the end.
  EXPECT_EQ(fw.call_count("Read"), 3u);
}

TEST_F(FileLoading, BufferBelowTheSoftLimitFirst) {
  struct limit_case {
    const char *what;
    uint32_t soft, hard;
    efi_status first_answer;  // of the first AllocatePages
    // For an allocation below a limit, the address passed to AllocatePages is the highest one
    // allowed, so the list shows which limits were tried and in what order.
    std::vector<uint64_t> highest;  // the addresses the allocations were limited to
    efi_status status;
  };
  // A second attempt, at the hard limit, needs two things: a soft limit below the hard one and the
  // answer efi_out_of_resources to the first attempt. With 0xBFFFFFFF for both, that same answer
  // ends the load after one call.
  const limit_case cases[] = {
      {"below the soft limit", 0x7FFFFFFF, no_limit, efi_success, {0x7FFFFFFF}, efi_success},
      {"no room there: below the hard limit", 0x7FFFFFFF, no_limit, efi_out_of_resources,
       {0x7FFFFFFF, no_limit}, efi_success},
      {"another refusal is not retried", 0x7FFFFFFF, no_limit, efi_not_found, {0x7FFFFFFF},
       efi_not_found},
      {"a soft limit above the hard one is not used", no_limit, 0xBFFFFFFF, efi_success,
       {0xBFFFFFFF}, efi_success},
      {"nor one equal to it", 0xBFFFFFFF, 0xBFFFFFFF, efi_out_of_resources, {0xBFFFFFFF},
       efi_out_of_resources},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    image_volume image(fw);
    image.volume.files[u"a"] = {bytes_of(100, 1)};
    fw.set_load_options(u"initrd=a");
    if (c.first_answer != efi_success) {
      fw.fail_call("AllocatePages", 1, c.first_answer);
    }
    load_result r = load(fw, initrd, c.soft, c.hard);
    EXPECT_EQ(r.status, c.status);
    std::vector<uint64_t> highest;
    for (const auto &call : fw.page_calls()) {
      // FreePages calls are in the same log and are left out, as their address is a block's start
      // and not a limit.
      if (call.service == "AllocatePages") {
        highest.push_back(call.address);
      }
    }
    EXPECT_EQ(highest, c.highest);
    if (c.status != efi_success) {
      EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
      expect_nothing_left(fw, r, image.volume);
    }
  }
}

// --- failures ----------------------------------------------------------------------

TEST_F(FileLoading, EachFailingCallGivesBackAllThatWasLoaded) {
  struct fault_case {
    const char *service;
    const char *message;
  };
  // "Open" has no fixed message because its text contains the file's name, which differs between
  // the first and the second call; it is put together in the loop.
  const fault_case cases[] = {
      {"HandleProtocol", "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
      {"OpenVolume", "EFI stub: ERROR: Failed to open volume\r\n"},
      {"Open", nullptr},
      {"GetInfo", "EFI stub: ERROR: Failed to get file info\r\n"},
      {"AllocatePages", "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
      {"Read", "EFI stub: ERROR: Failed to read file\r\n"},
  };
  // Each call fails for the first file, then for the second once the
  // first is in: all files or none.
  for (const auto &c : cases) {
    // The call number stands for the file, which works because the loader calls each of these
    // services once per file here. A volume is opened anew for each name, and the second file's
    // size forces a second allocation.
    for (uint32_t nth : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.service) + " call " + std::to_string(nth));
      fake::firmware fw;
      image_volume image(fw);
      image.volume.files[u"dir\\a"] = {bytes_of(5000, 1)};
      // The first 5000 bytes take two pages and the total of 10000 takes three, so the buffer has
      // to move. If both files fitted the first buffer, the second AllocatePages call would not
      // happen and its fault would not be met.
      image.volume.files[u"b"] = {bytes_of(5000, 2)};  // needs more pages
      fw.set_load_options(u"initrd=dir/a initrd=b");
      fw.fail_call(c.service, nth, efi_device_error);
      load_result r = load(fw, initrd);
      EXPECT_EQ(r.status, efi_device_error);
      std::string message = c.message != nullptr ? c.message
                            : nth == 1          ? "EFI stub: ERROR: Failed to open file: dir\\a\r\n"
                                                : "EFI stub: ERROR: Failed to open file: b\r\n";
      EXPECT_EQ(fw.console_text(), message);
      expect_nothing_left(fw, r, image.volume);
    }
  }
}

TEST_F(FileLoading, MissingFileAfterALoadedOne) {
  fake::firmware fw;
  image_volume image(fw);
  image.volume.files[u"a"] = {bytes_of(100, 1)};
  // The first file is already in the buffer when the second turns out to be missing. The message
  // shows the name as it was opened, without the leading slash and with a backslash inside.
  fw.set_load_options(u"initrd=a initrd=/missing/b");
  load_result r = load(fw, initrd);
  EXPECT_EQ(r.status, efi_not_found);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to open file: missing\\b\r\n");
  expect_nothing_left(fw, r, image.volume);
}

TEST_F(FileLoading, ImageOnADeviceWithoutAFileSystem) {
  fake::firmware fw;
  // There is no image_volume here, so the image's device offers no file system. The firmware's
  // refusal comes back unchanged as the load's status.
  fw.set_load_options(u"dtb=a.dtb");
  load_result r = load(fw);
  EXPECT_EQ(r.status, efi_unsupported);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to handle fs_proto\r\n");
  EXPECT_EQ(r.address, untouched);
}

TEST_F(FileLoading, ReadsThatNeverEndOrOverrunFail) {
  struct read_case {
    const char *what;
    fake::volume_file file;
    efi_status status;
  };
  // The second value is the size the file's information states, apart from the bytes it really
  // holds: this one holds 100 and states 200.
  fake::volume_file short_file{bytes_of(100, 4), 200};
  fake::volume_file trickling{bytes_of(3000, 4), 6000};
  // Three reads of 1000 bytes use up the 3000 that exist while 3000 more are still expected. From
  // then on a read succeeds with a count of 0, which must count as the end of the file.
  trickling.read_chunk = 1000;
  fake::volume_file overstating{bytes_of(3000, 4)};
  // Each read reports one byte more than was requested. Adding such a count would carry the
  // position past the stated size, so the loader refuses it.
  overstating.overstated_count = 1;
  const read_case cases[] = {
      {"the file ends before its size", short_file, efi_end_of_file},
      {"it ends after some reads", trickling, efi_end_of_file},
      {"a read claims more than was asked", overstating, efi_bad_buffer_size},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    image_volume image(fw);
    image.volume.files[u"first"] = {bytes_of(100, 1)};
    image.volume.files[u"bad"] = c.file;
    fw.set_load_options(u"initrd=first initrd=bad");
    load_result r = load(fw, initrd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to read file\r\n");
    // A loop that took empty reads for progress would not end by itself or would run very long;
    // the small bound states that the loader gives up soon after the data stops.
    EXPECT_LT(fw.call_count("Read"), 10u);
    expect_nothing_left(fw, r, image.volume);
  }
}

TEST_F(FileLoading, SizesBeyondThirtyTwoBitsFailBeforeAnyRead) {
  struct size_case {
    const char *what;
    uint64_t second_size;  // after a first file of 8192 bytes
    const char *message;
    efi_status status;
  };
  // The limit applies to the sum over all files, which is why the sizes are reduced by the 8192
  // bytes already loaded. The third case comes to largest_page_allocation + 1 and is refused by
  // the size check; the fourth comes to exactly the limit, passes it and fails at the allocation.
  const size_case cases[] = {
      {"4 GiB", 1ull << 32, "EFI stub: ERROR: File too large to load: big\r\n",
       efi_bad_buffer_size},
      // Taken as 32 bits this would be a file of 100 bytes.
      {"4 GiB and 100 bytes", (1ull << 32) + 100, "EFI stub: ERROR: File too large to load: big\r\n",
       efi_bad_buffer_size},
      {"a total one byte above the last whole page", largest_page_allocation - 8192 + 1,
       "EFI stub: ERROR: File too large to load: big\r\n", efi_bad_buffer_size},
      // Up to the limit the size is fine; no firmware has the pages.
      {"a total at the last whole page", largest_page_allocation - 8192,
       "EFI stub: ERROR: Failed to allocate memory for files\r\n", efi_out_of_resources},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    image_volume image(fw);
    image.volume.files[u"first"] = {bytes_of(8192, 1)};
    // Just 100 bytes exist behind the huge stated size, so the case costs no memory. That is
    // enough because the load must fail before it reads this file.
    image.volume.files[u"big"] = {bytes_of(100, 2), c.second_size};
    fw.set_load_options(u"initrd=first initrd=big");
    load_result r = load(fw, initrd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(fw.console_text(), c.message);
    EXPECT_EQ(fw.call_count("Read"), 1u) << "only the first file is read";
    expect_nothing_left(fw, r, image.volume);
  }
}

TEST_F(FileLoading, InformationWithATooLongNameFails) {
  fake::firmware fw;
  image_volume image(fw);
  image.volume.files[u"a"] = {bytes_of(100, 1)};
  image.volume.files[u"a"].info_name = std::u16string(256, u'x');  // 80 + 514 bytes
  fw.set_load_options(u"dtb=a");
  load_result r = load(fw);
  // The firmware's answer ends the load and becomes its status, with the same message as any other
  // GetInfo failure.
  EXPECT_EQ(r.status, efi_buffer_too_small);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to get file info\r\n");
  expect_nothing_left(fw, r, image.volume);
}

TEST_F(FileLoading, AddFileSizeAtTheEdges) {
  uint32_t total = untouched;
  EXPECT_TRUE(add_file_size(0, largest_page_allocation, &total));
  EXPECT_EQ(total, largest_page_allocation);
  EXPECT_TRUE(add_file_size(largest_page_allocation, 0, &total));
  EXPECT_FALSE(add_file_size(largest_page_allocation, 1, &total));
  // In 32 bits this sum would wrap: 1 + 0xFFFFFFFF is 0, which would look like a small total. The
  // next case would likewise become 0 if the size were cut to 32 bits before the check.
  EXPECT_FALSE(add_file_size(1, 0xFFFFFFFF, &total));
  EXPECT_FALSE(add_file_size(0, 1ull << 32, &total));
  EXPECT_FALSE(add_file_size(0, UINT64_MAX, &total));
  // The value still comes from the last call that succeeded, largest_page_allocation + 0.
  EXPECT_EQ(total, largest_page_allocation) << "not written when it does not fit";
}

// --- names that are device-path text -----------------------------------------------

// The image's volume and a second one that device-path text names.
struct two_volumes {
  // The device node with number 2 is the second volume's own path. A converted path that begins
  // with it leads the firmware to this volume, while the image's volume is reached through the
  // loaded image's handle.
  explicit two_volumes(fake::firmware &fw)
      : image(fw), second(fw, fake::device_path_of({fake::device_node(2)})), text(fw) {}

  // A text naming the second volume and these nodes after it.
  void name(const std::u16string &text_name, const std::vector<std::vector<uint8_t>> &nodes) {
    std::vector<std::vector<uint8_t>> all = {fake::device_node(2)};
    all.insert(all.end(), nodes.begin(), nodes.end());
    // The key has to match the name exactly as the loader hands it to the conversion, with leading
    // separators skipped and slashes not yet changed.
    text.paths[text_name] = fake::device_path_of(all);
  }

  image_volume image;
  fake::file_system second;
  fake::device_path_from_text text;
};

TEST_F(FileLoading, DevicePathTextNamesAVolumeAndAFile) {
  fake::firmware fw;
  two_volumes v(fw);
  v.second.files[u"\\dtb\\b.dtb"] = {bytes_of(300, 5)};
  // This is the name a fall-back to the image's volume would open. The file exists there with
  // other bytes, so choosing the wrong volume shows up in the contents and not just as a missing
  // file.
  v.image.volume.files[u"Vol2\\dtb\\b.dtb"] = {bytes_of(300, 6)};
  // The mixed separators in the node show that its name gets the same change to backslashes. Its
  // leading backslash is kept, unlike one that follows the option.
  v.name(u"Vol2/\\dtb\\b.dtb", {fake::file_path_node(u"\\dtb/b.dtb")});
  fw.set_load_options(u"dtb=Vol2/\\dtb\\b.dtb");
  load_result r = load(fw);
  ASSERT_EQ(r.status, efi_success);
  EXPECT_EQ(r.bytes, bytes_of(300, 5));
  EXPECT_EQ(v.second.opened, std::vector<std::u16string>{u"\\dtb\\b.dtb"})
      << "the node's path name, slashes made backslashes";
  EXPECT_TRUE(v.image.volume.opened.empty());
  EXPECT_EQ(v.second.open_handles(), 0u);
  EXPECT_TRUE(fw.pool_blocks().empty()) << "the converted path given back";
}

TEST_F(FileLoading, DevicePathTextWithoutAFile) {
  fake::firmware fw;
  two_volumes v(fw);
  // With no node after the device, the loader comes straight to the end node, whose type 7f and
  // subtype ff appear in the warning. The volume was found, so this is an error and not a reason
  // to fall back.
  v.name(u"Vol2", {});
  // A file with an empty name exists on purpose: if the loader took the end node for a file node
  // with no name, the open would succeed and be recorded.
  v.second.files[u""] = {bytes_of(10, 1)};
  fw.set_load_options(u"dtb=Vol2");
  load_result r = load(fw);
  EXPECT_EQ(r.status, efi_load_error);
  EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Unexpected device path node type: (7f, ff)\r\n");
  EXPECT_TRUE(v.second.opened.empty());
  EXPECT_TRUE(v.image.volume.opened.empty());
  EXPECT_TRUE(fw.pool_blocks().empty());
  EXPECT_EQ(r.address, untouched);
}

TEST_F(FileLoading, TextThatNamesNoVolumeFallsBackToTheImagesVolume) {
  struct fallback_case {
    const char *what;
    bool null_path;
  };
  for (const fallback_case &c : {fallback_case{"a device without a file system", false},
                                 fallback_case{"no path at all", true}}) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    two_volumes v(fw);
    if (c.null_path) {
      // An entry without a value makes the conversion return a null path, as opposed to a path
      // that leads to no volume.
      v.text.paths[u"Other/a"] = std::nullopt;
    } else {
      v.text.paths[u"Other/a"] =
          fake::device_path_of({fake::device_node(9), fake::file_path_node(u"\\a")});
    }
    // The fall-back treats the whole text as a plain path, so "Other/a" becomes "Other\\a"; the
    // converted path's own file node, "\\a", plays no part.
    v.image.volume.files[u"Other\\a"] = {bytes_of(50, 7)};
    fw.set_load_options(u"dtb=Other/a");
    load_result r = load(fw);
    ASSERT_EQ(r.status, efi_success);
    EXPECT_EQ(r.bytes, bytes_of(50, 7));
    EXPECT_EQ(fw.console_text(), "") << "the fall-back is silent";
    EXPECT_TRUE(fw.pool_blocks().empty());
    if (c.null_path) {
      EXPECT_EQ(fw.call_count("LocateDevicePath"), 0u) << "no null path handed to the firmware";
      EXPECT_EQ(fw.call_count("FreePool"), 0u);
    }
  }
}

TEST_F(FileLoading, LocatedVolumeThatCannotBeOpened) {
  struct open_case {
    efi_status answer;
    efi_status status;  // the call's result
    bool fell_back;
  };
  // Two answers from OpenVolume mean that the volume is of no use and send the loader to the
  // image's own; any other error ends the load with that status.
  const open_case cases[] = {
      {efi_not_found, efi_success, true},
      {efi_unsupported, efi_success, true},
      {efi_device_error, efi_device_error, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    fake::firmware fw;
    two_volumes v(fw);
    v.name(u"Vol2/x", {fake::file_path_node(u"\\b.dtb")});
    // At this point the name has already been taken from the node, so the fall-back looks for
    // "\\b.dtb" and not for "Vol2\\x". That differs from a text for which no volume was located at
    // all.
    v.image.volume.files[u"\\b.dtb"] = {bytes_of(64, 8)};
    fw.set_load_options(u"dtb=Vol2/x");
    // The fault hits the located volume, which is opened first. The fall-back's own OpenVolume is
    // the second call and succeeds.
    fw.fail_call("OpenVolume", 1, c.answer);
    load_result r = load(fw);
    EXPECT_EQ(r.status, c.status);
    // The message appears even when the load then succeeds, as it is printed before the fall-back
    // is chosen.
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to open volume\r\n");
    // The fall-back opens the node's path name on the image's volume.
    EXPECT_EQ(v.image.volume.opened,
              c.fell_back ? std::vector<std::u16string>{u"\\b.dtb"}
                          : std::vector<std::u16string>{});
    EXPECT_TRUE(fw.pool_blocks().empty());
  }
}

TEST_F(FileLoading, NodeNameBoundedByTheNodeAndTheNameArea) {
  struct node_case {
    const char *what;
    std::vector<uint8_t> node;
    std::u16string opened;
  };
  // The data is 300 units of two bytes plus a NUL unit. Setting the low byte of each is enough,
  // since the units are little-endian and the rest is zero.
  std::vector<uint8_t> long_data(2 * 300 + 2, 0);
  for (size_t i = 0; i < 300; ++i) {
    long_data[2 * i] = 'p';
  }
  // A node's length includes its 4-byte header. Length 7 leaves 3 bytes, one whole unit, so the
  // name is "a". Length 2 is less than the header; subtracting 4 from it without a check would
  // wrap to a huge name length, so it has to give an empty name.
  const node_case cases[] = {
      {"length below its own header", fake::device_path_node(4, 4, {'a', 0, 0, 0}, 2), u""},
      {"length of the header alone", fake::device_path_node(4, 4, {'a', 0, 0, 0}, 4), u""},
      {"an odd length", fake::device_path_node(4, 4, {'a', 0, 'b', 0}, 7), u"a"},
      {"a name of 300 units", fake::device_path_node(4, 4, long_data),
       std::u16string(255, u'p')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    two_volumes v(fw);
    std::vector<uint8_t> path = fake::device_node(2);
    path.insert(path.end(), c.node.begin(), c.node.end());
    v.text.paths[u"Vol2/f"] = path;  // no end node needed: nothing reads past the file node
    fw.set_load_options(u"dtb=Vol2/f");
    load_result r = load(fw);
    // The second volume holds no files, so each open fails, but the fake still records the name it
    // was asked for, and that is what the test compares.
    EXPECT_EQ(r.status, efi_not_found);
    EXPECT_EQ(v.second.opened, std::vector<std::u16string>{c.opened});
    expect_nothing_left(fw, r, v.second);
  }
}

TEST_F(FileLoading, TextProtocolLookedUpUntilFoundThenKept) {
  {
    // The inner block ends this firmware before the next one is made. No text protocol is
    // installed in it, so each of the two names causes a lookup that fails.
    fake::firmware fw;
    image_volume image(fw);
    image.volume.files[u"a"] = {bytes_of(10, 1)};
    image.volume.files[u"b"] = {bytes_of(10, 2)};
    fw.set_load_options(u"initrd=a initrd=b");
    ASSERT_EQ(load(fw, initrd).status, efi_success);
    EXPECT_EQ(fw.call_count("LocateProtocol"), 2u) << "a failed lookup is tried again";
    EXPECT_EQ(path_from_text_protocol, nullptr);
  }
  fake::firmware fw;
  image_volume image(fw);
  fake::device_path_from_text text(fw);
  image.volume.files[u"a"] = {bytes_of(10, 1)};
  image.volume.files[u"b"] = {bytes_of(10, 2)};
  fw.set_load_options(u"initrd=a initrd=b");
  ASSERT_EQ(load(fw, initrd).status, efi_success);
  // A second load for the other option, on the same firmware, shows that the protocol found during
  // the first is still in use.
  fw.set_load_options(u"dtb=a");
  ASSERT_EQ(load(fw, dtb).status, efi_success);
  EXPECT_EQ(fw.call_count("LocateProtocol"), 1u) << "both callers share the one found";
  EXPECT_EQ(path_from_text_protocol, &text.protocol);
  // Three names were converted, a and b for initrd and a for dtb, with a single lookup between
  // them.
  EXPECT_EQ(text.converted.size(), 3u);
}

}  // namespace
