/*
 * Plays a UEFI firmware inside the test process: pages and pool, handles and protocols, events on
 * a simulated clock, variables and a console. The constructor fills the service tables with static
 * functions, which run their work through serve on the one live object. intercept counts a call
 * and decides whether state or a hook refuses it. Changes to pages, pool and installed
 * configuration tables go through map_changed, and ExitBootServices accepts just the map key that
 * is current, so a loader has to fetch the map last.
 */
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "uefi/firmware.h"

namespace fake {

namespace {

// The service functions get no object from their callers, so this pointer is their way to it;
// hence one firmware at a time.
firmware *instance = nullptr;

constexpr uint64_t system_table_signature =
    static_cast<uint64_t>(efi_system_table_signature_high) << 32 | efi_system_table_signature_low;
constexpr uint32_t uefi_revision_2_70 = (2 << 16) | 70;
// Type 0 is a real memory type (reserved), so a free page needs a value outside the enumeration.
constexpr int32_t free_page = -1;
// Written behind every pool block, to show writes past its end.
constexpr uint8_t pool_guard_byte = 0xc3;
// firmware_pool adds exactly 8 bytes for the guard, so a larger guard needs a larger block there.
constexpr uint32_t pool_guard_size = 8;
// Where the reserved descriptors that grow the map claim to lie: beyond
// any arena a 32-bit process can have.
constexpr uint64_t reserved_region_base = 0x100000000ull;

// Appends one code point: 0x20ac takes the three-byte branch and gives 0xe2, 0x82, 0xac. An
// unpaired surrogate takes that branch as well.
void append_utf8(std::string &out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// The length is little endian and includes the node's four-byte header.
uint32_t node_length(const uint8_t *node) {
  return node[2] | node[3] << 8;
}

// Both bytes matter: an end node that closes just one instance of a path does not end the walk.
bool is_end_node(const uint8_t *node) {
  return node[0] == efi_end_device_path && node[1] == efi_end_entire_device_path;
}

// Bytes of whole nodes at the start of path that equal the nodes of prefix
// before its end node, or -1 when prefix is no such start.
int32_t matched_path_bytes(const uint8_t *path, const uint8_t *prefix) {
  uint32_t offset = 0;
  for (; !is_end_node(prefix + offset); offset += node_length(prefix + offset)) {
    uint32_t length = node_length(prefix + offset);
    // A length of 0 would keep the loop in place for ever, and one below 4 would put the next
    // header inside this one.
    if (length < sizeof(efi_device_path)) {
      throw std::logic_error("a device path node shorter than its header");
    }
    // The end test comes first, so the comparison does not run on behind the end of path. Equal
    // lengths are settled before memcmp reads that many bytes of both.
    if (is_end_node(path + offset) || node_length(path + offset) != length ||
        std::memcmp(path + offset, prefix + offset, length) != 0) {
      return -1;
    }
  }
  // For path A B C and prefix A B, with A of 21 bytes and B of 24, this is 45. A prefix of nothing
  // but the end node gives 0, which is still a match.
  return static_cast<int32_t>(offset);
}

efi_table_header table_header(uint64_t signature, uint32_t size) {
  // The last two fields, the checksum and the reserved word, stay zero: no CRC is computed for the
  // tables.
  return {signature, uefi_revision_2_70, size, 0, 0};
}

bool is_runtime_service(const std::string &service) {
  return service == "GetVariable" || service == "SetVariable" || service == "SetVirtualAddressMap";
}

// What a loader may still call after a refused ExitBootServices.
bool serves_after_refused_exit(const std::string &service) {
  // GetMemoryMap and ExitBootServices are on the list so that a loader can fetch a fresh key and
  // try again.
  return is_runtime_service(service) || service == "AllocatePages" || service == "FreePages" ||
         service == "GetMemoryMap" || service == "AllocatePool" || service == "FreePool" ||
         service == "ExitBootServices";
}

}  // namespace

// Copies the units before the NUL; text must be non-null and terminated.
std::u16string units_of(const char16 *text) {
  std::u16string units;
  for (const char16 *p = text; *p != 0; ++p) {
    units += *p;
  }
  return units;
}

bool same_guid(const efi_guid &a, const efi_guid &b) {
  return std::memcmp(&a, &b, sizeof(efi_guid)) == 0;
}

firmware::firmware(uint32_t arena_size) : arena_size_(arena_size) {
  if (instance != nullptr) {
    throw std::logic_error("only one fake firmware at a time");
  }
  // MAP_NORESERVE lets a large arena be mapped without swap being set aside for it. Fresh pages
  // read as zero, unlike pool blocks, which are poisoned.
  void *arena = mmap(nullptr, arena_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (arena == MAP_FAILED) {
    throw std::runtime_error("no memory for the fake firmware's arena");
  }
  arena_ = static_cast<uint8_t *>(arena);
  // One entry for each page; an index here is a page offset from arena_start().
  page_type_.assign(arena_size / efi_page_size, free_page);
  // Set after the steps that can throw above, so a failed mapping does not leave a pointer to an
  // object that was not built.
  instance = this;

  boot.hdr = table_header(0x56524553544f4f42, sizeof(boot));  // "BOOTSERV"
  boot.allocate_pages = allocate_pages;
  boot.free_pages = free_pages;
  boot.get_memory_map = get_memory_map;
  boot.allocate_pool = allocate_pool;
  boot.free_pool = free_pool;
  boot.handle_protocol = handle_protocol;
  boot.locate_handle = locate_handle;
  boot.locate_protocol = locate_protocol;
  boot.locate_device_path = locate_device_path;
  boot.install_configuration_table = install_configuration_table;
  boot.exit_boot_services = exit_boot_services;
  boot.stall = stall;
  boot.disconnect_controller = disconnect_controller;
  boot.create_event = create_event;
  boot.set_timer = set_timer;
  boot.wait_for_event = wait_for_event;
  boot.close_event = close_event;

  runtime.hdr = table_header(0x56524553544e5552, sizeof(runtime));  // "RUNTSERV"
  runtime.get_variable = get_variable;
  runtime.set_variable = set_variable_service;
  runtime.set_virtual_address_map = set_virtual_address_map;

  con_out.output_string = output_string;

  table.hdr = table_header(system_table_signature, sizeof(table));
  table.con_out = &con_out;
  table.console_out_handle = new_handle();
  table.boot_services = &boot;
  table.runtime_services = &runtime;
  // No tables exist yet, so this publishes a count of 0 and a null pointer.
  publish_config_tables();

  image_handle = new_handle();
  loaded_image.revision = 0x1000;
  loaded_image.system_table = &table;
  loaded_image.device_handle = new_handle();
  loaded_image.image_code_type = efi_loader_code;
  loaded_image.image_data_type = efi_loader_data;
  // The handle has to come from new_handle first: install_protocol throws on one it does not know.
  install_protocol(image_handle, efi_loaded_image_protocol_guid, &loaded_image);

  // Set last, when the tables it leads to are filled in.
  system_table = &table;
}

firmware::~firmware() {
  // These are the blocks the test did not free; free_pool takes the others out of pool_.
  for (auto &block : pool_) {
    std::free(block.first);
  }
  munmap(arena_, arena_size_);
  system_table = nullptr;
  instance = nullptr;
}

firmware &firmware::current() {
  if (instance == nullptr) {
    throw std::logic_error("no fake firmware");
  }
  return *instance;
}

void firmware::set_load_options(const std::u16string &options, bool with_nul) {
  // The copy keeps the units alive after the call. The string stores a NUL in either case, and
  // with_nul decides whether the size counts it: two characters give 6 bytes with it and 4
  // without.
  load_options_ = options;
  loaded_image.load_options = load_options_.data();
  loaded_image.load_options_size =
      static_cast<uint32_t>((options.size() + (with_nul ? 1 : 0)) * sizeof(char16));
}

void firmware::set_load_options_before_guard_page(const std::u16string &options,
                                                   uint32_t size_bytes) {
  // The size is in bytes and may cut the text short, even within a unit, but the copy below reads
  // that many bytes from options.
  if (size_bytes > options.size() * sizeof(char16)) {
    throw std::logic_error("guarded load options larger than their units");
  }
  const auto *bytes = reinterpret_cast<const uint8_t *>(options.data());
  guarded_options_ =
      std::make_unique<guarded_bytes>(std::vector<uint8_t>(bytes, bytes + size_bytes));
  loaded_image.load_options = guarded_options_->data();
  loaded_image.load_options_size = size_bytes;
}

// --- the call log and fault injection ---------------------------------------

std::vector<std::string> firmware::call_names() const {
  std::vector<std::string> names;
  for (const auto &call : log_) {
    names.push_back(call.service);
  }
  return names;
}

// Calls that were refused or failed by a hook are included, since intercept counts before it
// decides.
uint32_t firmware::call_count(const std::string &service) const {
  auto it = counts_.find(service);
  return it == counts_.end() ? 0 : it->second;
}

void firmware::note(const std::string &what) {
  // Hooks are not consulted here, so fail_call and on_call have no effect on calls that are merely
  // noted.
  ++counts_[what];
  log_.push_back({what, efi_success});
}

void firmware::fail_call(const std::string &service, uint32_t nth, efi_status status) {
  // The null action marks this hook as a failure. nth is compared with the running count, so after
  // two calls of a service, 3 means the next one.
  hooks_.push_back({service, nth, status, nullptr});
}

void firmware::on_call(const std::string &service, uint32_t nth, std::function<void()> action) {
  hooks_.push_back({service, nth, efi_success, std::move(action)});
}

// Returns true when the service must not run; status is then set and the call logged. On false
// nothing has been logged here.
bool firmware::intercept(const std::string &service, efi_status &status) {
  uint32_t nth = ++counts_[service];
  // The state checks come before the hooks, so a hook does not fire on a call that is refused for
  // its timing.
  if (exited_ && !is_runtime_service(service)) {
    status = efi_unsupported;
    log_.push_back({service + " after ExitBootServices", status});
    return true;
  }
  // exit_refused_ stays set when a later attempt succeeds; from then on the check above takes
  // over.
  if (exit_refused_ && !exited_ && !serves_after_refused_exit(service)) {
    status = efi_unsupported;
    log_.push_back({service + " after a refused ExitBootServices", status});
    return true;
  }
  bool failed = false;
  // Hooks for the same call run in the order they were added and do not stop the search: an action
  // and a failure can be combined, and of two failures the last status counts.
  for (const auto &hook : hooks_) {
    if (hook.service != service || hook.nth != nth) {
      continue;
    }
    if (hook.action) {
      hook.action();
    } else {
      status = hook.status;
      failed = true;
    }
  }
  if (failed) {
    log_.push_back({service, status});
  }
  return failed;
}

// --- memory -------------------------------------------------------------------

uint64_t firmware::arena_start() const {
  return reinterpret_cast<uintptr_t>(arena_);
}

std::vector<page_range> firmware::allocated_pages() const {
  // Taken from the map, so neighbouring allocations of one type come back as a single range: two
  // single pages side by side give one range of 2.
  std::vector<page_range> ranges;
  for (const auto &d : memory_map()) {
    // The second condition leaves out what grow_memory_map added, which stands for no page of the
    // arena.
    if (d.type != efi_conventional_memory && d.physical_start < reserved_region_base) {
      ranges.push_back({d.physical_start, static_cast<uint32_t>(d.number_of_pages),
                        static_cast<efi_memory_type>(d.type)});
    }
  }
  return ranges;
}

std::vector<page_range> firmware::allocated_pages(efi_memory_type type) const {
  std::vector<page_range> ranges;
  for (const auto &range : allocated_pages()) {
    if (range.type == type) {
      ranges.push_back(range);
    }
  }
  return ranges;
}

void firmware::grow_memory_map(uint32_t descriptors) {
  for (uint32_t i = 0; i < descriptors; ++i) {
    efi_memory_descriptor d{};
    d.type = efi_reserved_memory_type;
    // Descriptors lie two pages apart, so no two of them touch and could be merged. With 4096-byte
    // pages the first three are at 0x100000000, 0x100002000 and 0x100004000.
    d.physical_start = reserved_region_base + extra_descriptors_.size() * 2 * efi_page_size;
    d.number_of_pages = 1;
    extra_descriptors_.push_back(d);
  }
  map_changed();
}

void firmware::add_memory_descriptor(const efi_memory_descriptor &descriptor) {
  extra_descriptors_.push_back(descriptor);
  map_changed();
}

void firmware::use_scripted_memory_map(const std::vector<efi_memory_descriptor> &descriptors) {
  // From here on memory_map() returns this list alone, and page calls are answered without
  // touching the arena.
  scripted_map_ = descriptors;
  map_changed();
}

efi_status firmware::allocate_scripted_pages(efi_allocate_type type, uint32_t pages,
                                             efi_physical_address *memory) const {
  // The script describes addresses with no memory behind them, so the fake does not pick one; just
  // a request for a fixed address can succeed.
  if (type != efi_allocate_address) {
    return efi_out_of_resources;
  }
  // In pages, so that no range's end is formed: a test's page count may
  // be anything.
  for (const auto &d : *scripted_map_) {
    // In a free region of 16 pages at 0x100000, 4 pages at 0x10c000 give 12 + 4 and fit, while at
    // 0x10d000 they give 17 and do not. The range must lie within one descriptor, and granting it
    // marks nothing as used.
    if (d.type == efi_conventional_memory && d.physical_start <= *memory &&
        (*memory - d.physical_start) / efi_page_size + pages <= d.number_of_pages) {
      return efi_success;
    }
  }
  return efi_not_found;
}

// Runs of equal page state in the arena, then the reserved descriptors;
// or the test's own map.
std::vector<efi_memory_descriptor> firmware::memory_map() const {
  if (scripted_map_) {
    return *scripted_map_;
  }
  std::vector<efi_memory_descriptor> map;
  for (uint32_t first = 0; first < page_type_.size();) {
    // Starting at first itself makes each run at least one page long, so the outer loop moves on.
    // Two free pages, three loader pages and one free page give three descriptors of 2, 3 and 1
    // pages.
    uint32_t end = first;
    while (end < page_type_.size() && page_type_[end] == page_type_[first]) {
      ++end;
    }
    efi_memory_descriptor d{};
    d.type = page_type_[first] == free_page ? efi_conventional_memory
                                            : static_cast<uint32_t>(page_type_[first]);
    d.physical_start = arena_start() + static_cast<uint64_t>(first) * efi_page_size;
    d.number_of_pages = end - first;
    map.push_back(d);
    first = end;
  }
  map.insert(map.end(), extra_descriptors_.begin(), extra_descriptors_.end());
  return map;
}

// The highest run of free pages that ends at or below highest_end.
bool firmware::find_free_run(uint64_t highest_end, uint32_t pages, uint32_t &first) const {
  uint64_t end_page = (highest_end - arena_start()) / efi_page_size;
  // Below the arena the subtraction above has wrapped, so this returns before end_page is used.
  if (highest_end < arena_start() || pages == 0) {
    return false;
  }
  // Limits above the arena, UINT64_MAX among them, are cut to the page count before the value is
  // narrowed to 32 bits.
  uint32_t limit = end_page < page_type_.size() ? static_cast<uint32_t>(end_page)
                                                : static_cast<uint32_t>(page_type_.size());
  uint32_t run = 0;
  // Walks down from limit - 1 to 0. With six pages of which 4 is taken and 2 wanted, page 5 gives
  // a run of 1, page 4 resets it, and pages 3 and 2 complete it, so first is 2.
  for (uint32_t p = limit; p-- > 0;) {
    run = page_type_[p] == free_page ? run + 1 : 0;
    if (run == pages) {
      first = p;
      return true;
    }
  }
  return false;
}

efi_status firmware::allocate_pages(efi_allocate_type type, efi_memory_type memory_type,
                                    uint32_t pages, efi_physical_address *memory) {
  // Recorded before the call is served, so refused requests are listed too, and with the address
  // asked for, which a success overwrites.
  current().page_calls_.push_back({"AllocatePages", type, memory_type, *memory, pages});
  return serve("AllocatePages", [&](firmware &fw) {
    if (fw.scripted_map_) {
      efi_status status = fw.allocate_scripted_pages(type, pages, memory);
      if (status == efi_success) {
        fw.map_changed();
      }
      return status;
    }
    uint32_t first = 0;
    bool found = false;
    if (type == efi_allocate_any_pages) {
      found = fw.find_free_run(UINT64_MAX, pages, first);
    } else if (type == efi_allocate_max_address) {
      // The caller's limit is the last address allowed, while find_free_run takes the end behind
      // it: 0x1fffff becomes 0x200000.
      found = fw.find_free_run(*memory + 1, pages, first);
    } else if (type == efi_allocate_address) {
      uint64_t start = *memory;
      if (start % efi_page_size != 0) {
        return efi_invalid_parameter;
      }
      uint64_t end = start + static_cast<uint64_t>(pages) * efi_page_size;
      // Both ends are checked before the page number is formed, which keeps the loop inside
      // page_type_.
      if (start >= fw.arena_start() && end <= fw.arena_start() + fw.arena_size_) {
        first = static_cast<uint32_t>((start - fw.arena_start()) / efi_page_size);
        found = true;
        for (uint32_t p = first; p < first + pages; ++p) {
          found = found && fw.page_type_[p] == free_page;
        }
      }
    } else {
      return efi_invalid_parameter;
    }
    if (!found) {
      return type == efi_allocate_address ? efi_not_found : efi_out_of_resources;
    }
    // Just the page state changes; reused pages still hold what was last written to them.
    for (uint32_t p = first; p < first + pages; ++p) {
      fw.page_type_[p] = memory_type;
    }
    *memory = fw.arena_start() + static_cast<uint64_t>(first) * efi_page_size;
    fw.map_changed();
    return efi_success;
  });
}

efi_status firmware::free_pages(efi_physical_address memory, uint32_t pages) {
  // A free has no allocation type or memory type; the two values fill the record that it shares
  // with AllocatePages.
  current().page_calls_.push_back(
      {"FreePages", efi_allocate_any_pages, efi_reserved_memory_type, memory, pages});
  return serve("FreePages", [&](firmware &fw) {
    // With a scripted map there is no page state to compare with, so any free succeeds.
    if (fw.scripted_map_) {
      fw.map_changed();
      return efi_success;
    }
    uint64_t end = memory + static_cast<uint64_t>(pages) * efi_page_size;
    if (memory % efi_page_size != 0 || memory < fw.arena_start() ||
        end > fw.arena_start() + fw.arena_size_) {
      return efi_not_found;
    }
    uint32_t first = static_cast<uint32_t>((memory - fw.arena_start()) / efi_page_size);
    // The whole range is checked before the first page is released, so a refused call changes
    // nothing.
    for (uint32_t p = first; p < first + pages; ++p) {
      if (fw.page_type_[p] == free_page) {
        return efi_not_found;
      }
    }
    for (uint32_t p = first; p < first + pages; ++p) {
      fw.page_type_[p] = free_page;
    }
    fw.map_changed();
    return efi_success;
  });
}

efi_status firmware::get_memory_map(uint32_t *memory_map_size, efi_memory_descriptor *buffer,
                                    uint32_t *map_key, uint32_t *descriptor_size,
                                    uint32_t *descriptor_version) {
  return serve("GetMemoryMap", [&](firmware &fw) {
    std::vector<efi_memory_descriptor> map = fw.memory_map();
    // Entries are descriptor_size apart, which may be more than the structure's size: 10 entries
    // of 48 bytes need 480. It must not be less, or the copies below would overlap and the last
    // would pass the end.
    uint32_t needed = static_cast<uint32_t>(map.size()) * fw.descriptor_size;
    *descriptor_size = fw.descriptor_size;
    *descriptor_version = fw.descriptor_version;
    // The entry size and version are given back in either case, so a first call with no buffer can
    // be used to size one. The map key is written just with a full map.
    if (*memory_map_size < needed || buffer == nullptr) {
      *memory_map_size = needed;
      return efi_buffer_too_small;
    }
    auto *out = reinterpret_cast<uint8_t *>(buffer);
    // Clears the bytes between the structure's end and the next entry.
    std::memset(out, 0, needed);
    for (size_t i = 0; i < map.size(); ++i) {
      std::memcpy(out + i * fw.descriptor_size, &map[i], sizeof(map[i]));
    }
    *memory_map_size = needed;
    *map_key = fw.map_key_;
    return efi_success;
  });
}

// Firmware pool is 8-byte aligned; a poisoned block shows reads of memory
// nobody wrote, and the guard bytes behind it writes past its end.
void *firmware::firmware_pool(uint32_t size, efi_memory_type type) {
  // The size is rounded up to 8 and 8 more are added: 13 bytes give a block of 24, with the guard
  // at offsets 13 to 20. The total stays a multiple of the alignment, as aligned_alloc requires.
  auto *block = static_cast<uint8_t *>(std::aligned_alloc(8, (size + 7) / 8 * 8 + 8));
  std::memset(block, 0xa5, size);
  // The guard starts at the size asked for, not at the rounded one, so a write one byte too far
  // hits it.
  std::memset(block + size, pool_guard_byte, pool_guard_size);
  pool_[block] = {type, size};
  // Pool counts as a map change although memory_map() does not show it, as a real firmware may
  // take new pages for it.
  map_changed();
  return block;
}

bool firmware::written_past_end(const void *block) const {
  // The guard can be read just while the block lives; for a freed block the answer is kept in
  // freed_pool_.
  auto it = pool_.find(const_cast<void *>(block));
  if (it == pool_.end()) {
    throw std::logic_error("written_past_end of no live pool block");
  }
  const auto *guard = static_cast<const uint8_t *>(block) + it->second.size;
  for (uint32_t i = 0; i < pool_guard_size; ++i) {
    if (guard[i] != pool_guard_byte) {
      return true;
    }
  }
  return false;
}

efi_status firmware::allocate_pool(efi_memory_type type, uint32_t size, void **buffer) {
  current().pool_calls_.push_back({type, size});
  return serve("AllocatePool", [&](firmware &fw) {
    // Pool comes from the process's heap, not from the arena; the arena's size serves as the limit
    // for a single request.
    if (size > fw.arena_size_) {
      return efi_out_of_resources;
    }
    *buffer = fw.firmware_pool(size, type);
    return efi_success;
  });
}

efi_status firmware::free_pool(void *buffer) {
  return serve("FreePool", [&](firmware &fw) {
    // A pointer that was freed before, or was not given out, is missing here and is refused
    // without being read.
    auto it = fw.pool_.find(buffer);
    if (it == fw.pool_.end()) {
      return efi_invalid_parameter;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    // Contents and guard are saved before the block is overwritten and released, so a test can
    // still look at what the loader left in it.
    fw.freed_pool_.push_back({buffer, it->second.type,
                              std::vector<uint8_t>(bytes, bytes + it->second.size),
                              fw.written_past_end(buffer)});
    std::memset(buffer, 0x5a, it->second.size);
    std::free(buffer);
    fw.pool_.erase(it);
    fw.map_changed();
    return efi_success;
  });
}

// --- protocols and configuration tables -------------------------------------

efi_handle firmware::new_handle() {
  // The one-byte block gives the handle an address that no other handle has. It is held in storage
  // that is not released here, so the value is not used again.
  handle_storage_.push_back(std::make_unique<uint8_t>(0));
  efi_handle handle = handle_storage_.back().get();
  handles_.push_back({handle, {}});
  return handle;
}

void firmware::install_protocol(efi_handle handle, const efi_guid &guid, void *interface) {
  for (auto &entry : handles_) {
    if (entry.handle == handle) {
      // Nothing is replaced: with the same GUID installed twice on a handle, HandleProtocol finds
      // the first.
      entry.protocols.push_back({guid, interface});
      return;
    }
  }
  throw std::logic_error("install_protocol on an unknown handle");
}

efi_status firmware::handle_protocol(efi_handle handle, const efi_guid *protocol,
                                     void **interface) {
  return serve("HandleProtocol", [&](firmware &fw) {
    for (const auto &entry : fw.handles_) {
      if (entry.handle != handle) {
        continue;
      }
      for (const auto &p : entry.protocols) {
        if (same_guid(p.first, *protocol)) {
          *interface = p.second;
          return efi_success;
        }
      }
      // The handle was found but lacks the protocol; an unknown handle leaves the loop and gets
      // another status.
      return efi_unsupported;
    }
    return efi_invalid_parameter;
  });
}

efi_status firmware::locate_handle(efi_locate_search_type search_type, const efi_guid *protocol,
                                   void *, uint32_t *buffer_size, efi_handle *buffer) {
  return serve("LocateHandle", [&](firmware &fw) {
    std::vector<efi_handle> found;
    for (const auto &entry : fw.handles_) {
      bool matches = search_type == efi_all_handles;
      for (const auto &p : entry.protocols) {
        // The GUID is read for a search by protocol alone, so it may be null when all handles are
        // asked for.
        matches = matches || (search_type == efi_by_protocol && same_guid(p.first, *protocol));
      }
      if (matches) {
        found.push_back(entry.handle);
      }
    }
    if (found.empty()) {
      return efi_not_found;
    }
    uint32_t needed = static_cast<uint32_t>(found.size() * sizeof(efi_handle));
    if (*buffer_size < needed || buffer == nullptr) {
      *buffer_size = needed;
      return efi_buffer_too_small;
    }
    // Just needed bytes are written; the size reported after this is larger when a test sets
    // located_handles_overstated_by.
    std::memcpy(buffer, found.data(), needed);
    *buffer_size = needed + fw.located_handles_overstated_by;
    return efi_success;
  });
}

efi_status firmware::disconnect_controller(efi_handle controller, efi_handle driver_image,
                                           efi_handle child) {
  return serve("DisconnectController", [&](firmware &fw) {
    for (const auto &entry : fw.handles_) {
      if (entry.handle == controller) {
        // The call is recorded and nothing else happens: the controller keeps its protocols.
        fw.disconnects_.push_back({controller, driver_image, child});
        return efi_success;
      }
    }
    return efi_invalid_parameter;
  });
}

efi_status firmware::locate_protocol(const efi_guid *protocol, void *, void **interface) {
  return serve("LocateProtocol", [&](firmware &fw) {
    // With several providers, the handle made first wins.
    for (const auto &entry : fw.handles_) {
      for (const auto &p : entry.protocols) {
        if (same_guid(p.first, *protocol)) {
          *interface = p.second;
          return efi_success;
        }
      }
    }
    return efi_not_found;
  });
}

efi_status firmware::locate_device_path(const efi_guid *protocol, efi_device_path **device_path,
                                        efi_handle *device) {
  return serve("LocateDevicePath", [&](firmware &fw) {
    if (device_path == nullptr || *device_path == nullptr || device == nullptr) {
      return efi_invalid_parameter;
    }
    const auto *wanted = reinterpret_cast<const uint8_t *>(*device_path);
    // Below zero, so that a handle whose path is a bare end node, matching 0 bytes, still counts
    // as found.
    int32_t best = -1;
    for (const auto &entry : fw.handles_) {
      const void *path = nullptr;
      bool has_protocol = false;
      for (const auto &p : entry.protocols) {
        // A candidate needs both the protocol asked for and a device path, in whichever order they
        // were installed.
        has_protocol = has_protocol || same_guid(p.first, *protocol);
        if (same_guid(p.first, efi_device_path_protocol_guid)) {
          path = p.second;
        }
      }
      if (!has_protocol || path == nullptr) {
        continue;
      }
      int32_t matched = matched_path_bytes(wanted, static_cast<const uint8_t *>(path));
      // The longest match wins, and between equal ones the handle made first.
      if (matched > best) {
        best = matched;
        *device = entry.handle;
      }
    }
    // Without a match the caller's two pointers are unchanged. Otherwise *device_path moves on to
    // the first unmatched node, within the caller's own buffer.
    if (best < 0) {
      return efi_not_found;
    }
    *device_path = reinterpret_cast<efi_device_path *>(const_cast<uint8_t *>(wanted) + best);
    return efi_success;
  });
}

void firmware::publish_config_tables() {
  // A change to config_tables_ can move its storage, so this has to follow each one, or the system
  // table would point at the old place.
  table.number_of_table_entries = static_cast<uint32_t>(config_tables_.size());
  table.configuration_table = config_tables_.empty() ? nullptr : config_tables_.data();
}

void firmware::add_config_table(const efi_guid &guid, void *vendor_table) {
  config_tables_.push_back({guid, vendor_table});
  publish_config_tables();
}

void *firmware::config_table(const efi_guid &guid) const {
  for (const auto &entry : config_tables_) {
    if (same_guid(entry.vendor_guid, guid)) {
      return entry.vendor_table;
    }
  }
  return nullptr;
}

efi_status firmware::install_configuration_table(const efi_guid *guid, void *vendor_table) {
  return serve("InstallConfigurationTable", [&](firmware &fw) {
    for (auto it = fw.config_tables_.begin(); it != fw.config_tables_.end(); ++it) {
      if (same_guid(it->vendor_guid, *guid)) {
        if (vendor_table == nullptr) {
          // The iterator is invalid after this; the return below keeps the loop from advancing it.
          fw.config_tables_.erase(it);
        } else {
          it->vendor_table = vendor_table;
        }
        fw.publish_config_tables();
        fw.map_changed();
        return efi_success;
      }
    }
    if (vendor_table == nullptr) {
      return efi_not_found;
    }
    // This call publishes the tables but does not count as a map change, so that is done
    // separately.
    fw.add_config_table(*guid, vendor_table);
    fw.map_changed();
    return efi_success;
  });
}

efi_status firmware::exit_boot_services(efi_handle handle, uint32_t map_key) {
  return serve("ExitBootServices", [&](firmware &fw) {
    // A key from before the last map change is refused, and the refusal is remembered: from then
    // on intercept lets just a few services through.
    if (handle != fw.image_handle || map_key != fw.map_key_) {
      fw.exit_refused_ = true;
      return efi_invalid_parameter;
    }
    fw.exited_ = true;
    return efi_success;
  });
}

efi_status firmware::stall(uint32_t microseconds) {
  return serve("Stall", [&](firmware &fw) {
    // The clock counts units of 100 ns, so 50 microseconds add 500. Timers that fall due meanwhile
    // are marked at the next WaitForEvent.
    fw.clock_ += static_cast<uint64_t>(microseconds) * 10;
    return efi_success;
  });
}

// --- events, timers and the clock ---------------------------------------------

efi_event firmware::new_event() {
  event_storage_.push_back(std::make_unique<uint8_t>(0));
  efi_event event = event_storage_.back().get();
  // The event starts unsignalled, with no timer, and as one of the firmware's own; create_event
  // sets the type and the caller's mark afterwards.
  events_[event] = {0, false, false, std::nullopt, 0};
  return event;
}

void firmware::signal(efi_event event, uint64_t delay) {
  event_entry *entry = find_event(event);
  if (entry == nullptr) {
    throw std::logic_error("signal of an unknown event");
  }
  if (delay == 0) {
    // An earlier due time stays in place here, while a delay replaces it and makes the signal a
    // single one.
    entry->signalled = true;
  } else {
    entry->due = clock_ + delay;
    entry->period = 0;
  }
}

std::vector<efi_event> firmware::open_events() const {
  std::vector<efi_event> open;
  for (const auto &[event, entry] : events_) {
    // Events made through new_event alone, such as a fake console's WaitForKey, are left out, so
    // what remains is what the caller has yet to close.
    if (entry.created_by_caller) {
      open.push_back(event);
    }
  }
  return open;
}

firmware::event_entry *firmware::find_event(efi_event event) {
  auto it = events_.find(event);
  return it == events_.end() ? nullptr : &it->second;
}

void firmware::signal_due_events() {
  for (auto &[event, entry] : events_) {
    if (entry.due && *entry.due <= clock_) {
      entry.signalled = true;
      // The next time counts from the due time and not from the clock, so the rhythm is kept. Due
      // at 100 with period 50 and the clock at 170, the event is next due at 150 and is signalled
      // again on the next pass.
      entry.due = entry.period != 0 ? std::optional<uint64_t>(*entry.due + entry.period)
                                    : std::nullopt;
    }
  }
}

// Notification functions are kept but never called: the loader waits
// only on events without them.
efi_status firmware::create_event(uint32_t type, efi_tpl, efi_event_notify, void *,
                                  efi_event *event) {
  return serve("CreateEvent", [&](firmware &fw) {
    if (event == nullptr) {
      return efi_invalid_parameter;
    }
    *event = fw.new_event();
    // Kept for set_timer, which refuses events created without the timer bit.
    fw.events_[*event].type = type;
    fw.events_[*event].created_by_caller = true;
    return efi_success;
  });
}

efi_status firmware::set_timer(efi_event event, efi_timer_delay type, uint64_t trigger_time) {
  // Recorded ahead of the checks, so refused timers are listed as well.
  current().timer_calls_.push_back({event, type, trigger_time});
  return serve("SetTimer", [&](firmware &fw) {
    event_entry *entry = fw.find_event(event);
    if (entry == nullptr || (entry->type & efi_evt_timer) == 0 || type > efi_timer_relative) {
      return efi_invalid_parameter;
    }
    // A new setting replaces the old timer, but an event already signalled stays so, even after a
    // cancel.
    entry->due = std::nullopt;
    entry->period = 0;
    if (type != efi_timer_cancel) {
      // A zero relative time fires at the next tick, as soon as possible.
      entry->due = fw.clock_ + trigger_time;
      entry->period = type == efi_timer_periodic ? trigger_time : 0;
    }
    return efi_success;
  });
}

// Ends on the first listed event that is signalled, in the order given,
// and clears it; when none is, the clock moves on to the earliest due time
// of a listed event. With nothing due the real firmware would wait for
// ever: the fake fails the test instead.
efi_status firmware::wait_for_event(uint32_t count, efi_event *events, uint32_t *index) {
  return serve("WaitForEvent", [&](firmware &fw) {
    if (count == 0 || events == nullptr || index == nullptr) {
      return efi_invalid_parameter;
    }
    for (uint32_t i = 0; i < count; ++i) {
      // All events are checked before any is consumed, so a bad one changes no state and the loop
      // below can use find_event's result directly.
      if (fw.find_event(events[i]) == nullptr) {
        *index = i;
        return efi_invalid_parameter;
      }
    }
    for (;;) {
      fw.signal_due_events();
      std::optional<uint64_t> next;
      for (uint32_t i = 0; i < count; ++i) {
        event_entry &entry = *fw.find_event(events[i]);
        if (entry.signalled) {
          entry.signalled = false;
          *index = i;
          return efi_success;
        }
        // Remembers the earliest due time among the listed events; timers of other events do not
        // move the clock.
        if (entry.due && (!next || *entry.due < *next)) {
          next = entry.due;
        }
      }
      if (!next) {
        throw std::logic_error("WaitForEvent on events that nothing will signal");
      }
      // No real time passes: with the clock at 100 and events due at 400 and 250 it jumps to 250,
      // and the next pass signals that one. An unsignalled event's due time lies after the clock
      // here, so the clock does not run back.
      fw.clock_ = *next;
    }
  });
}

efi_status firmware::close_event(efi_event event) {
  return serve("CloseEvent", [&](firmware &fw) {
    if (fw.find_event(event) == nullptr) {
      return efi_invalid_parameter;
    }
    // The entry goes but the byte behind the handle stays allocated, so a later event cannot get
    // the same address and a stale handle is recognised.
    fw.events_.erase(event);
    return efi_success;
  });
}

// --- variables and the virtual map ---------------------------------------------

firmware::variable *firmware::find_variable(const char16 *name, const efi_guid &vendor) {
  // Name and vendor must both match. The pointer returned leads into variables_ and is good until
  // one is added or removed.
  std::u16string wanted = units_of(name);
  for (auto &v : variables_) {
    if (v.name == wanted && same_guid(v.vendor, vendor)) {
      return &v;
    }
  }
  return nullptr;
}

void firmware::set_variable(const std::u16string &name, const efi_guid &vendor,
                            const std::vector<uint8_t> &data, uint32_t attributes) {
  // This does not pass through serve, so a test can plant variables without adding to the call
  // counts or setting off hooks.
  if (variable *v = find_variable(name.c_str(), vendor)) {
    v->attributes = attributes;
    v->data = data;
    return;
  }
  variables_.push_back({name, vendor, attributes, data});
}

bool firmware::has_variable(const std::u16string &name, const efi_guid &vendor) const {
  for (const auto &v : variables_) {
    if (v.name == name && same_guid(v.vendor, vendor)) {
      return true;
    }
  }
  return false;
}

efi_status firmware::get_variable(const char16 *name, const efi_guid *vendor,
                                  uint32_t *attributes, uint32_t *data_size, void *data) {
  return serve("GetVariable", [&](firmware &fw) {
    variable *v = fw.find_variable(name, *vendor);
    if (v == nullptr) {
      return efi_not_found;
    }
    uint32_t size = static_cast<uint32_t>(v->data.size());
    // The attributes are given even when the buffer turns out too small, together with the size
    // needed.
    if (attributes != nullptr) {
      *attributes = v->attributes;
    }
    if (*data_size < size || data == nullptr) {
      *data_size = size;
      return efi_buffer_too_small;
    }
    std::memcpy(data, v->data.data(), size);
    *data_size = size;
    return efi_success;
  });
}

efi_status firmware::set_variable_service(const char16 *name, const efi_guid *vendor,
                                          uint32_t attributes, uint32_t data_size,
                                          const void *data) {
  return serve("SetVariable", [&](firmware &fw) {
    variable *v = fw.find_variable(name, *vendor);
    // Writing no data deletes the variable, whatever the attributes say.
    if (data_size == 0) {
      if (v == nullptr) {
        return efi_not_found;
      }
      // v points into the vector, so its distance from the start is the index to erase.
      fw.variables_.erase(fw.variables_.begin() + (v - fw.variables_.data()));
      return efi_success;
    }
    auto *bytes = static_cast<const uint8_t *>(data);
    fw.set_variable(units_of(name), *vendor, std::vector<uint8_t>(bytes, bytes + data_size),
                    attributes);
    return efi_success;
  });
}

efi_status firmware::set_virtual_address_map(uint32_t map_size, uint32_t descriptor_size,
                                             uint32_t descriptor_version,
                                             efi_memory_descriptor *virtual_map) {
  return serve("SetVirtualAddressMap", [&](firmware &fw) {
    // The map can be set once, and just after boot services have ended.
    if (!fw.exited_ || fw.virtual_map_) {
      return efi_unsupported;
    }
    auto *bytes = reinterpret_cast<const uint8_t *>(virtual_map);
    // The bytes are copied as passed, without being split by descriptor_size, so a test can check
    // the layout after the caller's buffer is gone.
    fw.virtual_map_ = virtual_map_call{map_size, descriptor_size, descriptor_version,
                                       std::vector<uint8_t>(bytes, bytes + map_size)};
    return efi_success;
  });
}

// --- the console ------------------------------------------------------------------

efi_status firmware::output_string(efi_simple_text_output_protocol *self, const char16 *text) {
  return serve("OutputString", [&](firmware &fw) {
    if (self != &fw.con_out) {
      return efi_invalid_parameter;
    }
    // Each call is stored as a chunk of its own, unconverted; console_text joins them.
    fw.console_.push_back(units_of(text));
    return efi_success;
  });
}

std::string firmware::console_text() const {
  std::string text;
  for (const auto &chunk : console_) {
    for (size_t i = 0; i < chunk.size(); ++i) {
      uint32_t unit = chunk[i];
      // Looks for a surrogate pair within one chunk, so halves printed by two separate calls are
      // not joined.
      if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < chunk.size() && chunk[i + 1] >= 0xdc00 &&
          chunk[i + 1] <= 0xdfff) {
        // The increment skips the second unit. For 0xd83d, 0xde00 this is 0x10000 + 0xf400 + 0x200
        // = 0x1f600.
        unit = 0x10000 + ((unit - 0xd800) << 10) + (chunk[++i] - 0xdc00);
      }
      append_utf8(text, unit);
    }
  }
  return text;
}

}  // namespace fake
