// The initial RAM disk: which source wins, what reaches the kernel, and
// what is left after each failure. The firmware serves the disk through a
// fake load-file-2 provider, and the files of "initrd=" from a fake volume
// on the image's device; the TPM is a double that records what it was
// asked to measure.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_file_system.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_load_file2.h"
#include "tests/unit/uefi/byte_patterns.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "uefi/file_loading.h"
#include "uefi/initial_ramdisk.h"
#include "uefi/tpm_event_log.h"

namespace {

struct tpm_double {
  efi_status status = efi_unsupported;
  struct measurement {
    uint32_t address, length;
    tpm_event_index event;
  };
  std::vector<measurement> measured;
};

tpm_double tpm;

}  // namespace

efi_status tpm_measure_data(uint32_t address, uint32_t length, tpm_event_index event) {
  fake::firmware::current().note("tpm_measure_data");
  tpm.measured.push_back({address, length, event});
  return tpm.status;
}

namespace {

constexpr char provider_message[] =
    "EFI stub: Loaded initrd from VARKO_EFI_INITRD_MEDIA_GUID device path\r\n";
constexpr char option_message[] = "EFI stub: Loaded initrd from command line option\r\n";
constexpr char measured_message[] = "EFI stub: Measured initrd data into PCR 9\r\n";
constexpr uint32_t no_limit = 0xFFFFFFFF;

std::string failure(efi_status status) {
  char text[64];
  std::snprintf(text, sizeof(text), "EFI stub: ERROR: Failed to load initrd: 0x%x\r\n", status);
  return text;
}

class InitialRamdisk : public ::testing::Test {
protected:
  void SetUp() override { fresh(); }

  // A new firmware and fresh doubles, for each case of a table.
  void fresh() {
    provider.reset();
    volume.reset();
    firmware.reset();
    reset_loader_globals();
    reset_machine();
    path_from_text_protocol = nullptr;
    tpm = tpm_double{};
    record = nullptr;
    firmware.emplace();
    volume.emplace(fw());
    fw().loaded_image.device_handle = volume->handle;
  }

  fake::firmware &fw() { return *firmware; }

  void add_provider(std::vector<uint8_t> file) {
    provider.emplace(fw(), fake::initrd_media_path_bytes(), std::move(file));
  }

  // Load options that name files on the image's volume, and the files.
  void name_files(const std::u16string &options,
                  const std::map<std::u16string, std::vector<uint8_t>> &files) {
    fw().set_load_options(options);
    for (const auto &[name, data] : files) {
      volume->files[name].data = data;
    }
  }

  bool files_opened() const { return !volume->opened.empty(); }

  efi_status load(efi_loaded_image_protocol *image, uint32_t hard_limit = no_limit) {
    return load_initial_ramdisk(image, no_limit, hard_limit, &record);
  }

  efi_status load() { return load(&fw().loaded_image); }

  const initrd_record *table() {
    return static_cast<const initrd_record *>(fw().config_table(varko_efi_initrd_media_guid));
  }

  std::vector<uint8_t> disk_bytes() {
    const auto *first = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(table()->base));
    return {first, first + table()->size};
  }

  // Nothing of a failed or empty load remains.
  void expect_nothing_left() {
    EXPECT_EQ(table(), nullptr);
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(fw().pool_blocks().empty());
    EXPECT_TRUE(fw().allocated_pages().empty());
  }

  std::optional<fake::firmware> firmware;
  std::optional<fake::file_system> volume;
  std::optional<fake::load_file2_provider> provider;
  initrd_record *record = nullptr;
};

// The provider's disk reaches the kernel: in loader-data pages, with its
// bytes, in an 8-byte loader-data record that stays listed for the clean
// before the hand-over, and cleaned itself.
TEST_F(InitialRamdisk, ProviderDiskIsPublished) {
  const std::vector<uint8_t> file = bytes_of(5000, 3);
  add_provider(file);
  ASSERT_EQ(load(), efi_success) << fw().console_text();

  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(record, table());
  EXPECT_EQ(table()->size, file.size());
  EXPECT_EQ(disk_bytes(), file);
  ASSERT_EQ(fw().pool_blocks().count(record), 1u);
  EXPECT_EQ(fw().pool_blocks().at(record).size, sizeof(initrd_record));
  EXPECT_EQ(fw().pool_blocks().at(record).type, efi_loader_data);
  const auto pages = fw().allocated_pages(efi_loader_data);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].start, table()->base);
  EXPECT_EQ(pages[0].pages, 2u);
  EXPECT_TRUE(data_cache.kernel_sees(reinterpret_cast<void *>(uintptr_t{table()->base}),
                                     table()->size));
  ASSERT_EQ(published_kernel_records.count, 1u);
  EXPECT_EQ(published_kernel_records.records[0].address, record);
  EXPECT_EQ(published_kernel_records.records[0].size, sizeof(initrd_record));
  EXPECT_EQ(fw().console_text(), provider_message);
}

// One probe without a buffer, then the load straight into the pages; both
// ask for the end node that LocateDevicePath left, never as a boot
// selection.
TEST_F(InitialRamdisk, ProviderIsAskedForTheRestOfItsPath) {
  add_provider(bytes_of(100, 1));
  ASSERT_EQ(load(), efi_success);
  ASSERT_EQ(provider->calls.size(), 2u);
  for (const auto &call : provider->calls) {
    EXPECT_EQ(call.file_path->type, efi_end_device_path);
    EXPECT_EQ(call.file_path->sub_type, efi_end_entire_device_path);
    EXPECT_EQ(call.boot_policy, 0);
  }
  EXPECT_EQ(provider->calls[0].buffer_size, 0u);
  EXPECT_EQ(provider->calls[0].buffer, nullptr);
  EXPECT_EQ(provider->calls[1].buffer_size, 100u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(provider->calls[1].buffer), table()->base);
}

TEST_F(InitialRamdisk, ProviderDiskLiesBelowTheHardLimit) {
  add_provider(bytes_of(3 * efi_page_size, 9));
  // Free memory above the limit, where the fake would put it otherwise.
  const uint32_t limit = static_cast<uint32_t>(fw().arena_start()) + 0x100000;
  ASSERT_EQ(load(&fw().loaded_image, limit), efi_success);
  EXPECT_LE(uint64_t{table()->base} + 3 * efi_page_size, limit);
  ASSERT_EQ(fw().page_calls().size(), 1u);
  EXPECT_EQ(fw().page_calls()[0].type, efi_allocate_max_address);
  EXPECT_EQ(fw().page_calls()[0].address, limit - 1);
}

// Which source is used, and what each says.
enum class disk_from { none, provider, option };

struct source_case {
  const char *what;
  bool noinitrd;
  bool provider;
  const char16_t *options;
  bool image_volume;  // the image's device serves a file system
  bool null_image;
  disk_from disk;
  const char *console;
  bool files_opened;
};

const std::string fs_proto_failure = "EFI stub: ERROR: Failed to handle fs_proto\r\n";

class InitialRamdiskSources : public InitialRamdisk,
                              public ::testing::WithParamInterface<source_case> {};

TEST_P(InitialRamdiskSources, SourceAndMessage) {
  const source_case &c = GetParam();
  option_noinitrd = c.noinitrd;
  const std::vector<uint8_t> provided = bytes_of(3000, 11), named = bytes_of(7000, 77);
  if (c.provider) {
    add_provider(provided);
  }
  name_files(c.options, {{u"b.img", named}, {u"empty.img", {}}});
  if (!c.image_volume) {
    fw().loaded_image.device_handle = fw().new_handle();
  }
  const size_t calls_before = fw().calls().size();

  EXPECT_EQ(load(c.null_image ? nullptr : &fw().loaded_image), efi_success);
  EXPECT_EQ(fw().console_text(), c.console);
  EXPECT_EQ(files_opened(), c.files_opened);
  if (c.disk == disk_from::none) {
    expect_nothing_left();
  } else {
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(disk_bytes(), c.disk == disk_from::provider ? provided : named);
  }
  if (c.noinitrd) {
    EXPECT_EQ(fw().calls().size(), calls_before) << "no firmware call at all";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InitialRamdiskSources,
    ::testing::Values(
        source_case{"noinitrd", true, true, u"noinitrd initrd=b.img", true, false,
                    disk_from::none, "", false},
        source_case{"provider", false, true, u"console=ttyAMA0", true, false,
                    disk_from::provider, provider_message, false},
        source_case{"provider and option", false, true, u"initrd=b.img", true, false,
                    disk_from::provider, provider_message, false},
        source_case{"option only", false, false, u"initrd=b.img", true, false, disk_from::option,
                    option_message, true},
        source_case{"neither", false, false, u"console=ttyAMA0", true, false, disk_from::none,
                    "", false},
        source_case{"only an empty file", false, false, u"initrd=empty.img", true, false,
                    disk_from::none, "", true},
        source_case{"no file system", false, false, u"initrd=b.img", false, false,
                    disk_from::none, fs_proto_failure.c_str(), false},
        source_case{"null image", false, false, u"initrd=b.img", true, true, disk_from::none, "",
                    false},
        source_case{"null image, provider", false, true, u"initrd=b.img", true, true,
                    disk_from::provider, provider_message, false}),
    [](const auto &info) {
      std::string name = info.param.what;
      for (char &ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

// Every file that "initrd=" names, joined in the order of the names and
// below the hard limit; "dtb=" is another option.
TEST_F(InitialRamdisk, OptionFilesJoinedBelowTheHardLimit) {
  const std::vector<uint8_t> a = bytes_of(3000, 1), b = bytes_of(5000, 2);
  name_files(u"dtb=a.img initrd=b.img initrd=dir/a.img", {{u"a.img", a}, {u"dir\\a.img", b}});
  volume->files[u"b.img"].data = a;
  const uint32_t limit = static_cast<uint32_t>(fw().arena_start()) + 0x100000;
  ASSERT_EQ(load(&fw().loaded_image, limit), efi_success) << fw().console_text();
  std::vector<uint8_t> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(disk_bytes(), joined);
  EXPECT_EQ(volume->opened, (std::vector<std::u16string>{u"b.img", u"dir\\a.img"}));
  EXPECT_LE(uint64_t{table()->base} + 2 * efi_page_size, limit);
  EXPECT_TRUE(data_cache.kernel_sees(reinterpret_cast<void *>(uintptr_t{table()->base}),
                                     table()->size));
  EXPECT_EQ(fw().console_text(), option_message);
}

// Only the provider's disk is measured, as the initial RAM disk's event;
// the message only when the measurement worked.
TEST_F(InitialRamdisk, MeasurementOfTheProviderDiskOnly) {
  struct measure_case {
    const char *what;
    bool provider;
    efi_status tpm_status;
    const char *console;
  };
  const std::string measured = std::string(provider_message) + measured_message;
  const measure_case cases[] = {
      {"provider, TPM", true, efi_success, measured.c_str()},
      {"provider, no TPM", true, efi_unsupported, provider_message},
      {"provider, TPM fails", true, efi_device_error, provider_message},
      {"option, TPM", false, efi_success, option_message},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    if (c.provider) {
      provider.emplace(fw(), fake::initrd_media_path_bytes(), bytes_of(4096, 5));
    }
    name_files(u"initrd=b.img", {{u"b.img", bytes_of(2048, 6)}});
    tpm.status = c.tpm_status;
    ASSERT_EQ(load_initial_ramdisk(&fw().loaded_image, no_limit, no_limit, &record),
              efi_success);
    EXPECT_EQ(fw().console_text(), c.console);
    if (c.provider) {
      ASSERT_EQ(tpm.measured.size(), 1u);
      EXPECT_EQ(tpm.measured[0].address, record->base);
      EXPECT_EQ(tpm.measured[0].length, 4096u);
      EXPECT_EQ(tpm.measured[0].event, tpm_event_initial_ramdisk);
    } else {
      EXPECT_TRUE(tpm.measured.empty());
    }
  }
}

// The provider's own size report counts, as long as it claims no more
// than the probe did: an empty answer is published unmeasured, a larger one
// is refused even where the last page would hold it.
TEST_F(InitialRamdisk, SizeThatTheLoadReports) {
  struct size_case {
    const char *what;
    uint32_t reported;
    efi_status status;
  };
  constexpr uint32_t probed = 5000;
  const size_case cases[] = {
      {"smaller", 1000, efi_success},
      {"none", 0, efi_success},
      {"one byte more than probed", probed + 1, efi_load_error},
      {"beyond the pages", 2 * efi_page_size + 1, efi_load_error},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    add_provider(bytes_of(probed, 1));
    provider->answers[2] = {efi_success, c.reported};
    tpm.status = efi_success;
    EXPECT_EQ(load_initial_ramdisk(&fw().loaded_image, no_limit, no_limit, &record), c.status);
    if (c.status == efi_success) {
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->size, c.reported);
      EXPECT_EQ(tpm.measured.size(), c.reported != 0 ? 1u : 0u);
      ASSERT_EQ(fw().allocated_pages(efi_loader_data).size(), 1u);
      EXPECT_EQ(fw().allocated_pages(efi_loader_data)[0].pages, 2u);
    } else {
      EXPECT_EQ(fw().console_text(), failure(efi_load_error));
      EXPECT_TRUE(fw().allocated_pages().empty());
      EXPECT_EQ(fw().config_table(varko_efi_initrd_media_guid), nullptr);
      EXPECT_TRUE(tpm.measured.empty());
    }
  }
}

// A firmware call fails: the status said and returned, nothing left, and
// the option's files loaded only when the provider path found nothing.
struct failure_case {
  const char *what;
  const char *service;  // fake firmware service, or "LoadFile" for the provider
  uint32_t nth;
  efi_status injected;
  efi_status returned;  // efi_success: no failure, the option's files instead
  bool loaded;          // the disk was loaded (and said so) before the failure
};

class InitialRamdiskFailures : public InitialRamdisk,
                               public ::testing::WithParamInterface<failure_case> {};

TEST_P(InitialRamdiskFailures, StatusMessageAndCleanUp) {
  const failure_case &c = GetParam();
  add_provider(bytes_of(5000, 2));
  const std::vector<uint8_t> named = bytes_of(3000, 9);
  name_files(u"initrd=b.img", {{u"b.img", named}});
  if (std::string(c.service) == "LoadFile") {
    provider->answers[c.nth] = {c.injected, std::nullopt};
  } else {
    fw().fail_call(c.service, c.nth, c.injected);
  }
  EXPECT_EQ(load(), c.returned);
  if (c.returned == efi_success) {
    EXPECT_EQ(fw().console_text(), option_message);
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(disk_bytes(), named);
    return;
  }
  expect_nothing_left();
  EXPECT_EQ(fw().console_text(), (c.loaded ? provider_message : "") + failure(c.returned));
  EXPECT_FALSE(files_opened());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InitialRamdiskFailures,
    ::testing::Values(
        failure_case{"locate_not_found", "LocateDevicePath", 1, efi_not_found, efi_success,
                     false},
        failure_case{"locate_fails", "LocateDevicePath", 1, efi_out_of_resources,
                     efi_out_of_resources, false},
        failure_case{"handle_not_found", "HandleProtocol", 1, efi_not_found, efi_success,
                     false},
        failure_case{"handle_fails", "HandleProtocol", 1, efi_unsupported, efi_unsupported,
                     false},
        failure_case{"probe_success", "LoadFile", 1, efi_success, efi_load_error, false},
        failure_case{"probe_fails", "LoadFile", 1, efi_device_error, efi_load_error, false},
        failure_case{"pages_not_found", "AllocatePages", 1, efi_not_found, efi_success, false},
        failure_case{"pages_fail", "AllocatePages", 1, efi_out_of_resources,
                     efi_out_of_resources, false},
        failure_case{"load_fails", "LoadFile", 2, efi_device_error, efi_load_error, false},
        failure_case{"record_pool_fails", "AllocatePool", 1, efi_out_of_resources,
                     efi_out_of_resources, true},
        failure_case{"install_fails", "InstallConfigurationTable", 1, efi_invalid_parameter,
                     efi_invalid_parameter, true}),
    [](const auto &info) { return std::string(info.param.what); });

// A disk of no bytes cannot be given pages: a failure, not the option.
TEST_F(InitialRamdisk, ProviderWithAnEmptyDisk) {
  add_provider({});
  name_files(u"initrd=b.img", {{u"b.img", bytes_of(10, 0)}});
  EXPECT_EQ(load(), efi_invalid_parameter);
  EXPECT_EQ(fw().console_text(), failure(efi_invalid_parameter));
  EXPECT_FALSE(files_opened());
  expect_nothing_left();
}

// A failure of the files themselves is passed on as it is, and each
// failure after they were loaded gives their pages back.
TEST_F(InitialRamdisk, OptionPathFailures) {
  struct option_failure {
    const char *what;
    const char16_t *options;
    const char *service;  // fails on its first call, with status
    efi_status status;
    std::string console;
  };
  const option_failure cases[] = {
      {"second file missing", u"initrd=b.img initrd=missing.img", nullptr, efi_not_found,
       "EFI stub: ERROR: Failed to open file: missing.img\r\n"},
      {"record pool fails", u"initrd=b.img", "AllocatePool", efi_out_of_resources,
       option_message},
      {"install fails", u"initrd=b.img", "InstallConfigurationTable", efi_out_of_resources,
       option_message},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    name_files(c.options, {{u"b.img", bytes_of(9000, 4)}});
    if (c.service != nullptr) {
      fw().fail_call(c.service, 1, c.status);
    }
    EXPECT_EQ(load(), c.status);
    EXPECT_EQ(fw().console_text(), c.console + failure(c.status));
    expect_nothing_left();
    EXPECT_EQ(volume->open_handles(), 0u);
  }
}

// Pages go back in the number they were allocated in, whatever size the
// provider reported for the load.
TEST_F(InitialRamdisk, PagesGoBackInTheNumberAllocated) {
  add_provider(bytes_of(3 * efi_page_size, 8));
  provider->answers[2] = {efi_success, 10};
  fw().fail_call("InstallConfigurationTable", 1, efi_out_of_resources);
  EXPECT_EQ(load(), efi_out_of_resources);
  ASSERT_EQ(fw().page_calls().size(), 2u);
  EXPECT_EQ(fw().page_calls()[1].service, "FreePages");
  EXPECT_EQ(fw().page_calls()[1].pages, 3u);
  expect_nothing_left();
}

// A provider on another path is not the disk's: the option's files are.
TEST_F(InitialRamdisk, ProviderOnAnotherPathIsNotUsed) {
  std::vector<uint8_t> other = fake::initrd_media_path_bytes();
  other[19] ^= 1;  // the GUID's last byte
  provider.emplace(fw(), other, bytes_of(100, 1));
  const std::vector<uint8_t> named = bytes_of(200, 2);
  name_files(u"initrd=b.img", {{u"b.img", named}});
  EXPECT_EQ(load(), efi_success);
  EXPECT_TRUE(provider->calls.empty());
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(disk_bytes(), named);
}

}  // namespace
