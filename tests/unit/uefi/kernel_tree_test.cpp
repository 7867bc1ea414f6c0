// The kernel's device tree: which source it comes from, what the loader
// writes into /chosen, and the values that the callback writes in place on
// the final memory map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/guarded_memory.h"
#include "tests/unit/hostile_trees.h"
#include "tests/unit/uefi/fdt_fixtures.h"
#include "tests/unit/uefi/tree_step_doubles.h"
#include "tests/unit/uefi/loader_globals.h"
#include "uefi/efi/config_tables.h"
#include "uefi/kernel_tree.h"

namespace {

// Eight bytes, because the property later has to hold a 64-bit address without changing length.
// The literal's own NUL follows them, so comparisons pass the length 8 explicitly.
constexpr const char *placeholder_mmap_start = "\xff\xff\xff\xff\xff\xff\xff\xff";

class KernelTree : public ::testing::Test {
protected:
  // The loader's globals and tree_steps outlive a single test, so both go back to their defaults
  // here. This runs once per test, not per loop pass: a test that loops over cases has to set
  // whatever it varies in tree_steps itself.
  void SetUp() override {
    reset_loader_globals();
    tree_steps = tree_step_script{};
  }
};

// What the two steps of build() left behind. status belongs to the last step that ran, and tree
// stays null when choosing the source already failed.
struct built_tree {
  efi_status status;
  tree_source source;
  void *tree = nullptr;
};

// Runs the loader's two steps in order: choose a source, then build the tree from it. The second
// step is skipped when the first fails, so the console text a test checks afterwards holds the
// messages of both steps on success.
built_tree build(fake::firmware &fw, const char *command_line) {
  built_tree result{};
  result.status = choose_tree_source(&fw.loaded_image, command_line, &result.source);
  if (result.status == efi_success) {
    result.status = build_kernel_tree(result.source, command_line, &result.tree);
  }
  return result;
}

// Checks /chosen as it stands before the final memory map exists. The system table's address is
// already real, while the four map properties hold all-ones placeholders in their final widths (8,
// 4, 4 and 4 bytes), which the callback later overwrites without moving anything.
void expect_loader_properties(const void *tree, const fake::firmware &fw) {
  EXPECT_EQ(number_property(tree, "/chosen", "varko,uefi-system-table", 8),
            reinterpret_cast<uintptr_t>(&fw.table));
  // Compared as raw bytes with an explicit length, so a property that is shorter or longer than 8
  // bytes fails as well.
  EXPECT_EQ(string_property(tree, "/chosen", "varko,uefi-mmap-start"),
            std::string(placeholder_mmap_start, 8));
  for (const char *name :
       {"varko,uefi-mmap-size", "varko,uefi-mmap-desc-size", "varko,uefi-mmap-desc-ver"}) {
    EXPECT_EQ(number_property(tree, "/chosen", name, 4), 0xFFFFFFFFu) << name;
  }
}

TEST_F(KernelTree, WithoutASourceAnEmptyTreeWithTwoCellRoot) {
  fake::firmware fw;
  built_tree t = build(fw, "console=ttyAMA0 root=/dev/vda");
  ASSERT_EQ(t.status, efi_success);
  EXPECT_EQ(fw.console_text(), "EFI stub: Generating empty DTB\r\n"
                               "EFI stub: Exiting boot services...\r\n");
  ASSERT_EQ(fdt_check_header(t.tree), 0);
  // Two cells are 64 bits, so nodes below the generated root can describe addresses and sizes
  // beyond 4 GiB.
  EXPECT_EQ(number_property(t.tree, "/", "#address-cells", 4), 2u);
  EXPECT_EQ(number_property(t.tree, "/", "#size-cells", 4), 2u);
  EXPECT_EQ(fdt_num_mem_rsv(t.tree), 0);
  // The text has 29 characters; the length 30 takes in the terminating NUL that a device tree
  // string carries.
  EXPECT_EQ(string_property(t.tree, "/chosen", "bootargs"),
            std::string("console=ttyAMA0 root=/dev/vda", 30)) << "with its NUL";
  expect_loader_properties(t.tree, fw);
}

TEST_F(KernelTree, InTwoMegabytesOfLoaderPagesBelowFourGigabytes) {
  fake::firmware fw;
  built_tree t = build(fw, "");
  ASSERT_EQ(t.status, efi_success);
  // The first page call is the tree's buffer. Its recorded address is the highest one allowed, as
  // passed in, not the place the firmware picked; 512 pages of 4 KiB make the 2 MiB.
  const fake::page_call &call = fw.page_calls().at(0);
  EXPECT_EQ(call.type, efi_allocate_max_address);
  EXPECT_EQ(call.memory_type, efi_loader_data);
  EXPECT_EQ(call.address, 0xFFFFFFFFu);
  EXPECT_EQ(call.pages, 512u);
  EXPECT_EQ(fw.allocated_pages().at(0).start, reinterpret_cast<uintptr_t>(t.tree));
  // The buffer is 2 MiB, but the header's total size has to shrink to what the tree really uses,
  // here less than one page.
  EXPECT_LT(fdt_totalsize(t.tree), 0x1000u) << "packed";
}

TEST_F(KernelTree, FirmwaresTreeKeepsItsContentsButNotItsReservations) {
  fake::firmware fw;
  std::vector<uint8_t> firmware_tree = board_tree(nullptr, 3);
  fw.add_config_table(efi_dtb_table_guid, firmware_tree.data());
  // Copied before the build, so that the comparison at the end would reveal a write into the
  // firmware's own tree.
  const std::vector<uint8_t> untouched = firmware_tree;
  built_tree t = build(fw, "quiet");
  ASSERT_EQ(t.status, efi_success);
  EXPECT_EQ(fw.console_text(), "EFI stub: Using DTB from configuration table\r\n"
                               "EFI stub: Exiting boot services...\r\n");
  EXPECT_EQ(t.source.address, reinterpret_cast<uintptr_t>(firmware_tree.data()));
  // The configuration table hands over a bare pointer, so the size has to come from the tree's own
  // header.
  EXPECT_EQ(t.source.size, firmware_tree.size());
  EXPECT_FALSE(t.source.from_file);
  EXPECT_EQ(fdt_num_mem_rsv(t.tree), 0);
  // A generated root would have 2 here. The value 1 shows that the two-cell default is not forced
  // onto a tree that came from a source.
  EXPECT_EQ(number_property(t.tree, "/", "#address-cells", 4), 1u) << "the board's own cells";
  EXPECT_EQ(string_property(t.tree, "/memory@40000000", "device_type"),
            std::string("memory", 7));
  EXPECT_EQ(string_property(t.tree, "/chosen", "bootargs"), std::string("quiet", 6));
  expect_loader_properties(t.tree, fw);
  EXPECT_EQ(firmware_tree, untouched) << "the firmware's tree is only read";
}

TEST_F(KernelTree, SourcesBootargsReplacedOnlyByANonEmptyCommandLine) {
  struct bootargs_case {
    const char *command_line;
    const char *bootargs;
  };
  // An empty and a null command line count as the same thing: the source's bootargs stay. A
  // non-empty one replaces them outright and is not appended, so "console=hvc0" is gone in the
  // last case.
  const bootargs_case cases[] = {
      {"", "console=hvc0"},
      {nullptr, "console=hvc0"},
      {"root=/dev/vda2", "root=/dev/vda2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command_line != nullptr ? c.command_line : "(no command line)");
    fake::firmware fw;
    std::vector<uint8_t> firmware_tree = board_tree("console=hvc0");
    fw.add_config_table(efi_dtb_table_guid, firmware_tree.data());
    built_tree t = build(fw, c.command_line);
    ASSERT_EQ(t.status, efi_success);
    EXPECT_EQ(string_property(t.tree, "/chosen", "bootargs"),
              std::string(c.bootargs, std::strlen(c.bootargs) + 1));
    // Replacing bootargs must leave the neighbouring properties of /chosen alone. The path has 14
    // characters plus its NUL.
    EXPECT_EQ(string_property(t.tree, "/chosen", "stdout-path"),
              std::string("/pl011@9000000", 15));
  }
}

// Trees whose header passes libfdt's own check but whose blocks it would
// read with misaligned words, or whose reservation block it would size
// from a failed count (and then move about 4 GiB).
struct misread_tree {
  const char *what;
  std::vector<uint8_t> tree;
};

// Shared by two tests that expect different outcomes: the same damage makes a firmware table be
// ignored, but makes a tree passed straight to build_kernel_tree fail the build.
std::vector<misread_tree> trees_libfdt_would_misread() {
  const std::vector<uint8_t> board = board_tree("console=ttyAMA0", 2);
  return {
      {"structure block one byte off its word",
       with_bytes_before_block(board.data(), board.size(), tree_word_off_dt_struct, 1)},
      {"reservation block off its 8-byte boundary",
       with_bytes_before_block(board.data(), board.size(), tree_word_off_mem_rsvmap, 4)},
      {"reservations that run past the tree's end",
       {std::begin(reservations_past_end_tree), std::end(reservations_past_end_tree)}},
  };
}

TEST_F(KernelTree, FirmwareTableWithABadHeaderIsTreatedAsAbsent) {
  std::vector<misread_tree> cases = trees_libfdt_would_misread();
  cases.push_back({"bad magic", board_tree()});
  // Flips the first byte of the magic number, 0xd0 to 0x2f, so this tree fails even libfdt's own
  // header check, unlike the others in the list.
  cases.back().tree[0] ^= 0xff;
  for (misread_tree &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    fw.add_config_table(efi_dtb_table_guid, c.tree.data());
    built_tree t = build(fw, "");
    // A bad firmware table does not stop the boot. The loader reports it and goes on with an empty
    // tree, which the two-cell root below confirms.
    ASSERT_EQ(t.status, efi_success);
    EXPECT_EQ(fw.console_text(),
              "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n"
              "EFI stub: Generating empty DTB\r\n"
              "EFI stub: Exiting boot services...\r\n");
    EXPECT_EQ(number_property(t.tree, "/", "#address-cells", 4), 2u);
  }
}

TEST_F(KernelTree, FileNamedByDtbOnlyWhenSecureBootIsKnownToBeOff) {
  struct secure_boot_case {
    secure_boot_state state;
    const char *command_line;
    bool file_read;
    const char *messages;
  };
  // The file is read only in the disabled state; unknown is handled like enabled. The third
  // command line has "dtb=" merely inside "xdtb=1", yet the message still appears, so the warning
  // goes by substring. Without "dtb=" in the line, nothing is reported as ignored.
  const secure_boot_case cases[] = {
      {secure_boot_disabled, "dtb=board.dtb", true,
       "EFI stub: Using DTB from command line\r\n"},
      {secure_boot_enabled, "dtb=board.dtb", false,
       "EFI stub: ERROR: Ignoring DTB from command line.\r\n"
       "EFI stub: Using DTB from configuration table\r\n"},
      {secure_boot_unknown, "root=/dev/vda xdtb=1", false,
       "EFI stub: ERROR: Ignoring DTB from command line.\r\n"
       "EFI stub: Using DTB from configuration table\r\n"},
      {secure_boot_enabled, "root=/dev/vda", false,
       "EFI stub: Using DTB from configuration table\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command_line);
    fake::firmware fw;
    // Both sources are on offer in every case, so the result shows which one the loader preferred.
    std::vector<uint8_t> firmware_tree = board_tree();
    fw.add_config_table(efi_dtb_table_guid, firmware_tree.data());
    tree_steps.secure_boot = c.state;
    tree_steps.dtb_status = efi_success;
    // The file's tree carries a node that the firmware's tree lacks. Finding it in the built tree
    // proves that the file's contents were used, not just that the file was loaded.
    tree_steps.dtb_file = make_tree([](void *tree) { fdt_add_subnode(tree, 0, "from-the-file"); });
    built_tree t = build(fw, c.command_line);
    ASSERT_EQ(t.status, efi_success);
    EXPECT_EQ(fw.console_text(), std::string(c.messages) + "EFI stub: Exiting boot services...\r\n");
    // When the option is refused, the loading step is not called at all, rather than called and
    // its result dropped.
    EXPECT_EQ(fw.call_count("load_files_from_command_line"), c.file_read ? 1u : 0u);
    EXPECT_EQ(t.source.from_file, c.file_read);
    EXPECT_EQ(fdt_path_offset(t.tree, "/from-the-file") >= 0, c.file_read);
    if (c.file_read) {
      EXPECT_EQ(tree_steps.dtb_option, u"dtb=");
      EXPECT_EQ(tree_steps.dtb_soft_limit, 0xFFFFFFFFu) << "anywhere in 32 bits";
      EXPECT_EQ(tree_steps.dtb_hard_limit, 0xFFFFFFFFu);
      EXPECT_EQ(t.source.address, tree_steps.dtb_address);
      EXPECT_EQ(t.source.size, tree_steps.dtb_file.size());
    }
  }
}

TEST_F(KernelTree, NoDtbOptionFallsBackToTheFirmwaresTree) {
  fake::firmware fw;
  std::vector<uint8_t> firmware_tree = board_tree();
  fw.add_config_table(efi_dtb_table_guid, firmware_tree.data());
  // efi_not_ready from the loading step does not count as a failure: the choice moves on to the
  // configuration table. The next test has efi_device_error, which ends it.
  tree_steps.dtb_status = efi_not_ready;
  built_tree t = build(fw, "");
  ASSERT_EQ(t.status, efi_success);
  EXPECT_FALSE(t.source.from_file);
  EXPECT_EQ(t.source.address, reinterpret_cast<uintptr_t>(firmware_tree.data()));
}

TEST_F(KernelTree, FileThatCannotBeReadEndsTheChoice) {
  fake::firmware fw;
  tree_steps.dtb_status = efi_device_error;
  tree_source source;
  // The device error comes back as efi_load_error. There is no fallback to an empty tree here, so
  // a tree that was asked for by name is not silently replaced.
  EXPECT_EQ(choose_tree_source(&fw.loaded_image, "dtb=board.dtb", &source), efi_load_error);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to load device tree!\r\n");
  EXPECT_FALSE(source.from_file);
}

TEST_F(KernelTree, ConstructionFailuresGiveBackTheBuffer) {
  struct construction_case {
    const char *what;
    std::vector<uint8_t> file;
    uint32_t file_size;  // 0: the whole file
    const char *message;
  };
  std::vector<uint8_t> tree = board_tree("console=ttyAMA0");
  std::vector<uint8_t> huge = larger_than_a_kernel_tree();
  // An empty message marks a case where only the general "Unable to construct" line is printed.
  // The others print their own reason first and that line second.
  const construction_case cases[] = {
      {"not a tree", std::vector<uint8_t>(256, 0x5a), 0,
       "EFI stub: ERROR: Device Tree header not valid!\r\n"},
      {"shorter than its header says", tree, static_cast<uint32_t>(tree.size() / 2),
       "EFI stub: ERROR: Truncated device tree! foo!\r\n"},
      {"larger than the kernel's tree may be", huge, 0, ""},
      {"a property whose length wraps to its own tag",
       {std::begin(looping_property_tree), std::end(looping_property_tree)}, 0, ""},
  };
  std::vector<construction_case> all(std::begin(cases), std::end(cases));
  // The misaligned and overrunning trees are refused with the header message, although libfdt's
  // own header check would let them pass.
  for (misread_tree &misread : trees_libfdt_would_misread()) {
    all.push_back({misread.what, misread.tree, 0,
                   "EFI stub: ERROR: Device Tree header not valid!\r\n"});
  }
  for (const auto &c : all) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    tree_source source{};
    uint32_t size = c.file_size != 0 ? c.file_size : static_cast<uint32_t>(c.file.size());
    // Copies just the first size bytes. In the truncated case the header still claims the full
    // length while the buffer holds half of it.
    std::vector<uint8_t> file(c.file.begin(), c.file.begin() + size);
    // A source address has 32 bits, so the cast gives a usable address only while the test's heap
    // lies below 4 GiB.
    source.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file.data()));
    source.size = size;
    source.from_file = true;
    void *result = nullptr;
    EXPECT_EQ(build_kernel_tree(source, "quiet", &result), efi_load_error);
    // The output pointer is not touched on failure, so a caller never sees the address of a buffer
    // that has been given back.
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(fw.console_text(),
              std::string(c.message) + "EFI stub: ERROR: Unable to construct new device tree.\r\n");
    EXPECT_TRUE(fw.allocated_pages().empty()) << "the 2 MiB given back";
  }
}

// A file's header may put its blocks anywhere inside the size it claims,
// far past the file's own pages: a file shorter than that claim is refused
// before any block is looked at.
TEST_F(KernelTree, TruncatedFileRefusedBeforeItsBlocksAreRead) {
  std::vector<uint8_t> file = board_tree();
  // Rounds the length up to a multiple of 8, for example 1001 to 1008. The reservation offset set
  // below equals this length, so it is aligned and the refusal cannot be put down to misalignment.
  file.resize((file.size() + 7) & ~size_t{7}, 0);
  const uint32_t size = static_cast<uint32_t>(file.size());
  // The claim exceeds the real length by 4 KiB, so an offset equal to the real length still lies
  // inside the claimed tree. Only comparing the claim with the file's size can catch this.
  set_tree_header_word(file, tree_word_totalsize, size + 0x1000);
  set_tree_header_word(file, tree_word_off_mem_rsvmap, size);  // the first byte past the file
  fake::guarded_bytes guarded(file);
  fake::firmware fw;
  tree_source source{static_cast<uint32_t>(guarded.address()), size, true};
  void *result = nullptr;
  EXPECT_EQ(build_kernel_tree(source, "quiet", &result), efi_load_error);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Truncated device tree! foo!\r\n"
                               "EFI stub: ERROR: Unable to construct new device tree.\r\n");
  EXPECT_TRUE(fw.allocated_pages().empty());
}

TEST_F(KernelTree, NoPagesForTheTree) {
  fake::firmware fw;
  // Fails the first AllocatePages call, the one for the tree's buffer. With nothing allocated
  // there is nothing to free, and the general construction message is not printed either.
  fw.fail_call("AllocatePages", 1, efi_out_of_resources);
  tree_source source{};
  void *result = nullptr;
  EXPECT_EQ(build_kernel_tree(source, "", &result), efi_load_error);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n");
  EXPECT_EQ(fw.call_count("FreePages"), 0u);
}

// --- the callback on the final memory map -----------------------------------

struct final_map {
  // Owns the memory that map points into, so the two must stay together. Moving the struct keeps
  // the vector's buffer and thus the pointer; a copy's map would still point into the original's
  // storage.
  std::vector<uint64_t> storage;  // 8-byte aligned, as firmware pool is
  memory_map_buffer *map;
};

// Builds a map header followed by zeroed descriptors. The storage is counted in 8-byte words with
// one extra to cover the division's remainder: with a 24-byte header, 5 descriptors of 48 bytes
// need 264 bytes and get 34 words, 272 bytes.
final_map make_final_map(uint32_t descriptors, uint32_t desc_size, uint32_t version) {
  final_map m;
  m.storage.assign((sizeof(memory_map_buffer) + descriptors * desc_size) / 8 + 1, 0);
  m.map = reinterpret_cast<memory_map_buffer *>(m.storage.data());
  *m.map = {descriptors * desc_size, desc_size, version, 7, descriptors * desc_size, 0};
  return m;
}

TEST_F(KernelTree, CallbackWritesTheMapInPlaceWithoutTheFirmware) {
  fake::firmware fw;
  built_tree t = build(fw, "root=/dev/vda");
  ASSERT_EQ(t.status, efi_success);
  // Size and call count are taken after the build and before the callback, so the checks at the
  // end measure the callback alone.
  const uint32_t size_before = fdt_totalsize(t.tree);
  const size_t calls_before = fw.calls().size();

  final_map m = make_final_map(5, 48, 1);
  exit_context context{};
  context.fdt = t.tree;
  option_novamap = 1;
  ASSERT_EQ(store_memory_map_in_tree(m.map, &context), efi_success);
  EXPECT_EQ(context.boot_map, m.map);
  // The kernel gets the address of the first descriptor, 24 bytes into the buffer, not that of the
  // buffer's own header.
  EXPECT_EQ(number_property(t.tree, "/chosen", "varko,uefi-mmap-start", 8),
            reinterpret_cast<uintptr_t>(m.map) + 24);
  EXPECT_EQ(number_property(t.tree, "/chosen", "varko,uefi-mmap-size", 4), 240u);
  EXPECT_EQ(number_property(t.tree, "/chosen", "varko,uefi-mmap-desc-size", 4), 48u);
  EXPECT_EQ(number_property(t.tree, "/chosen", "varko,uefi-mmap-desc-ver", 4), 1u);

  // Exiting boot services can fail on a stale map and be tried again with a new one, so the
  // callback has to work twice on one tree. By now the properties hold real values, so it cannot
  // insist on finding all-ones. Count, descriptor size and version all differ from the first map.
  final_map second = make_final_map(7, 56, 2);
  ASSERT_EQ(store_memory_map_in_tree(second.map, &context), efi_success);
  EXPECT_EQ(context.boot_map, second.map) << "the latest map wins";
  EXPECT_EQ(number_property(t.tree, "/chosen", "varko,uefi-mmap-size", 4), 7 * 56u);
  EXPECT_EQ(number_property(t.tree, "/chosen", "varko,uefi-mmap-desc-ver", 4), 2u);

  EXPECT_EQ(fdt_totalsize(t.tree), size_before) << "the layout stays";
  EXPECT_EQ(fw.calls().size(), calls_before) << "no firmware call, no output";
}

TEST_F(KernelTree, CallbackRefusesATreeWithoutItsPlaceholders) {
  struct broken_case {
    const char *what;
    std::function<void(void *)> damage;
  };
  const broken_case cases[] = {
      {"no /chosen", [](void *tree) { fdt_del_node(tree, fdt_path_offset(tree, "/chosen")); }},
      {"a placeholder of another length",
       [](void *tree) {
         // Replaces the 8-byte property with a 4-byte one. A 64-bit address no longer fits in
         // place, and the callback has to refuse rather than resize the property.
         fdt_setprop_u32(tree, fdt_path_offset(tree, "/chosen"), "varko,uefi-mmap-start", 0);
       }},
      {"a placeholder missing",
       [](void *tree) {
         fdt_delprop(tree, fdt_path_offset(tree, "/chosen"), "varko,uefi-mmap-desc-ver");
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::firmware fw;
    built_tree t = build(fw, "");
    ASSERT_EQ(t.status, efi_success);
    // The built tree is packed. Reopening it in place at the buffer's size gives libfdt room to
    // edit before the damage is done.
    fdt_open_into(t.tree, t.tree, kernel_tree_size);
    c.damage(t.tree);
    final_map m = make_final_map(2, 48, 1);
    exit_context context{};
    context.fdt = t.tree;
    option_novamap = 1;
    // Counted after the damage and right before the callback, so the last check shows that the
    // refusal itself makes no firmware call, console output included.
    const size_t calls_before = fw.calls().size();
    EXPECT_EQ(store_memory_map_in_tree(m.map, &context), efi_load_error);
    EXPECT_EQ(fw.calls().size(), calls_before);
  }
}

}  // namespace
