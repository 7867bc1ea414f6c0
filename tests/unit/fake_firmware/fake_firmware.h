// A fake UEFI firmware for unit tests of the loader: a system table whose
// boot services, runtime services, console and configuration tables are
// tables of function pointers over a memory arena, as the real firmware's
// are. It keeps a log of every call and can make any call fail.
//
// One instance at a time: its services reach it through a static pointer,
// since firmware function pointers carry no context. Creating it installs
// it as the loader's system_table.
//
// A protocol's fake lives in a file of its own and is installed on a handle
// with install_protocol.
#ifndef VARKO_TESTS_FAKE_FIRMWARE_H
#define VARKO_TESTS_FAKE_FIRMWARE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/guarded_memory.h"
#include "uefi/efi/loaded_image.h"
#include "uefi/efi/system_table.h"

namespace fake {

struct call_record {
  std::string service;  // a UEFI service name, or a note of the test's own
  efi_status status;
};

struct pool_block {
  efi_memory_type type;
  uint32_t size;
};

// One AllocatePool call as the loader made it, failed or not.
struct pool_call {
  efi_memory_type type;
  uint32_t size;
};

// A pool block as FreePool found it when it was given back.
struct freed_pool_block {
  const void *address;
  efi_memory_type type;
  std::vector<uint8_t> bytes;
  bool written_past_end;
};

struct page_range {
  uint64_t start;
  uint32_t pages;
  efi_memory_type type;
};

// One AllocatePages or FreePages call as the loader made it, failed or not.
struct page_call {
  std::string service;
  efi_allocate_type type;       // AllocatePages only
  efi_memory_type memory_type;  // AllocatePages only
  uint64_t address;             // the address, or the highest address, passed in
  uint32_t pages;
};

// One SetTimer call as the loader made it.
struct timer_call {
  efi_event event;
  efi_timer_delay type;
  uint64_t trigger_time;  // in 100 ns units
};

// One DisconnectController call that was carried out.
struct disconnect_call {
  efi_handle controller;
  efi_handle driver_image;
  efi_handle child;
};

// The arguments of a SetVirtualAddressMap call, the descriptors copied.
struct virtual_map_call {
  uint32_t map_size;
  uint32_t descriptor_size;
  uint32_t descriptor_version;
  std::vector<uint8_t> descriptors;
};

class firmware {
public:
  // The arena is where pages come from; its free pages are the memory
  // map's conventional memory.
  explicit firmware(uint32_t arena_size = 64u << 20);
  ~firmware();
  firmware(const firmware &) = delete;
  firmware &operator=(const firmware &) = delete;

  static firmware &current();

  efi_system_table table{};
  efi_boot_services boot{};
  efi_runtime_services runtime{};
  efi_simple_text_output_protocol con_out{};
  efi_handle image_handle;
  efi_loaded_image_protocol loaded_image{};

  // Load options as the firmware stores them: UTF-16, NUL counted in the
  // size when with_nul is set.
  void set_load_options(const std::u16string &options, bool with_nul = true);
  // Load options of size_bytes bytes (the units' bytes, or fewer) whose
  // last byte lies right before an unreadable page: a read past
  // LoadOptionsSize faults the test.
  void set_load_options_before_guard_page(const std::u16string &options, uint32_t size_bytes);

  // --- the call log and fault injection ---------------------------------
  const std::vector<call_record> &calls() const { return log_; }
  std::vector<std::string> call_names() const;
  uint32_t call_count(const std::string &service) const;
  // Adds an entry of the test's own (for example a step double), so one
  // log shows the order of firmware calls and steps; call_count counts it.
  void note(const std::string &what);
  // The nth call (1-based, counted from creation) of a service returns
  // status and has no other effect.
  void fail_call(const std::string &service, uint32_t nth, efi_status status);
  // Runs action just before the nth call of a service is carried out.
  void on_call(const std::string &service, uint32_t nth, std::function<void()> action);

  // --- memory -----------------------------------------------------------
  uint64_t arena_start() const;
  uint32_t arena_size() const { return arena_size_; }
  const std::map<void *, pool_block> &pool_blocks() const { return pool_; }
  // A pool block the firmware allocates for its caller, as a protocol's
  // answer that the caller is to free, or one an earlier boot stage left
  // (no AllocatePool call is logged). FreePool fills a block with 0x5a
  // before it lets go of it, so a read after the free shows.
  void *firmware_pool(uint32_t size, efi_memory_type type = efi_boot_services_data);
  // AllocatePool fails with EFI_OUT_OF_RESOURCES for more than the arena's
  // size; every block is followed by guard bytes that nothing may write.
  const std::vector<pool_call> &pool_calls() const { return pool_calls_; }
  // Every block given back with FreePool, in order, with its bytes then.
  const std::vector<freed_pool_block> &freed_pool() const { return freed_pool_; }
  // Whether the guard bytes behind a live pool block have been written.
  bool written_past_end(const void *block) const;
  std::vector<page_range> allocated_pages() const;
  // Only the ranges of one memory type, e.g. the loader's own pages.
  std::vector<page_range> allocated_pages(efi_memory_type type) const;
  // Adds descriptors of reserved memory outside the arena: the map grows.
  void grow_memory_map(uint32_t descriptors);
  // Lists a descriptor of the test's own after the arena's ranges, for
  // example a runtime region; no memory lies behind it.
  void add_memory_descriptor(const efi_memory_descriptor &descriptor);
  // A map of the test's own in place of the arena's: GetMemoryMap lists
  // exactly these descriptors, AllocatePages at an address succeeds when
  // the pages lie in one of its conventional ranges (the pages stay
  // unbacked, so only for tests that never touch them), any other
  // AllocatePages fails with EFI_OUT_OF_RESOURCES, and FreePages succeeds.
  void use_scripted_memory_map(const std::vector<efi_memory_descriptor> &descriptors);
  const std::vector<page_call> &page_calls() const { return page_calls_; }
  // Invalidates the key that the last GetMemoryMap gave out.
  void change_map_key() { ++map_key_; }
  uint32_t map_key() const { return map_key_; }
  uint32_t descriptor_size = 48;
  uint32_t descriptor_version = 1;
  // After ExitBootServices every boot service (and the console) fails with
  // EFI_UNSUPPORTED and is logged as "<name> after ExitBootServices".
  bool boot_services_exited() const { return exited_; }
  // After a refused ExitBootServices a firmware may have shut its boot
  // services down in part: only the memory allocation services,
  // ExitBootServices and the runtime services still work. Any other call
  // (the console included) fails with EFI_UNSUPPORTED and is logged as
  // "<name> after a refused ExitBootServices".
  bool exit_boot_services_refused() const { return exit_refused_; }
  // The last SetVirtualAddressMap call that was carried out, if any.
  const std::optional<virtual_map_call> &virtual_map() const { return virtual_map_; }

  // --- protocols and configuration tables --------------------------------
  efi_handle new_handle();
  void install_protocol(efi_handle handle, const efi_guid &guid, void *interface);
  // A faulty firmware's LocateHandle: when it fills a buffer it reports
  // this many bytes more than it wrote, and still success.
  uint32_t located_handles_overstated_by = 0;
  // LocateDevicePath finds, among the handles with the protocol, the one
  // whose device path (its device-path protocol) is the longest run of
  // whole nodes at the start of the path asked for.
  // DisconnectController succeeds on any handle the firmware made (no
  // drivers are modelled) and fails with EFI_INVALID_PARAMETER on others.
  const std::vector<disconnect_call> &disconnect_calls() const { return disconnects_; }
  // The firmware's own tables, as it publishes them before the loader runs.
  void add_config_table(const efi_guid &guid, void *table);
  void *config_table(const efi_guid &guid) const;

  // --- events, timers and the clock ------------------------------------------
  // The firmware's time in 100 ns units since its creation. It moves only
  // when Stall is called or a WaitForEvent must wait for a due time.
  uint64_t clock() const { return clock_; }
  // An event of the firmware's own (a console's WaitForKey, for example),
  // created without a logged call and not counted by open_events.
  efi_event new_event();
  // Signals an event now, or once the clock reaches now + delay.
  void signal(efi_event event, uint64_t delay = 0);
  // Events that CreateEvent made and CloseEvent has not closed.
  std::vector<efi_event> open_events() const;
  const std::vector<timer_call> &timer_calls() const { return timer_calls_; }

  // --- the console --------------------------------------------------------
  // One entry per OutputString call.
  const std::vector<std::u16string> &console_chunks() const { return console_; }
  // Everything written, as UTF-8 (units below 0x80 as bytes).
  std::string console_text() const;
  void clear_console() { console_.clear(); }

  // --- variables ------------------------------------------------------------
  // Creates the variable, or replaces the one of the same name and vendor.
  void set_variable(const std::u16string &name, const efi_guid &vendor,
                    const std::vector<uint8_t> &data, uint32_t attributes);
  bool has_variable(const std::u16string &name, const efi_guid &vendor) const;

  // --- serving calls ----------------------------------------------------------
  // Carries out one call of a service: counts it, runs its hooks, and
  // either fails it as a fault says or runs body(firmware); logs the
  // status. Protocol fakes of their own files serve their calls through it.
  template <typename Body>
  static efi_status serve(const char *service, Body body) {
    firmware &fw = current();
    efi_status status;
    if (fw.intercept(service, status)) {
      return status;
    }
    status = body(fw);
    fw.log_.push_back({service, status});
    return status;
  }

private:
  struct variable {
    std::u16string name;
    efi_guid vendor;
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  struct handle_entry {
    efi_handle handle;
    std::vector<std::pair<efi_guid, void *>> protocols;
  };
  struct call_hook {
    std::string service;
    uint32_t nth;
    efi_status status;
    std::function<void()> action;
  };

  struct event_entry {
    uint32_t type;
    bool created_by_caller;
    bool signalled;
    std::optional<uint64_t> due;  // when it becomes signalled
    uint64_t period;              // a periodic timer's, else 0
  };

  static efi_status allocate_pages(efi_allocate_type, efi_memory_type, uint32_t,
                                   efi_physical_address *);
  static efi_status free_pages(efi_physical_address, uint32_t);
  static efi_status get_memory_map(uint32_t *, efi_memory_descriptor *, uint32_t *, uint32_t *,
                                   uint32_t *);
  static efi_status allocate_pool(efi_memory_type, uint32_t, void **);
  static efi_status free_pool(void *);
  static efi_status handle_protocol(efi_handle, const efi_guid *, void **);
  static efi_status locate_handle(efi_locate_search_type, const efi_guid *, void *, uint32_t *,
                                  efi_handle *);
  static efi_status locate_protocol(const efi_guid *, void *, void **);
  static efi_status locate_device_path(const efi_guid *, efi_device_path **, efi_handle *);
  static efi_status install_configuration_table(const efi_guid *, void *);
  static efi_status exit_boot_services(efi_handle, uint32_t);
  static efi_status stall(uint32_t);
  static efi_status disconnect_controller(efi_handle, efi_handle, efi_handle);
  static efi_status create_event(uint32_t, efi_tpl, efi_event_notify, void *, efi_event *);
  static efi_status set_timer(efi_event, efi_timer_delay, uint64_t);
  static efi_status wait_for_event(uint32_t, efi_event *, uint32_t *);
  static efi_status close_event(efi_event);
  static efi_status get_variable(const char16 *, const efi_guid *, uint32_t *, uint32_t *, void *);
  static efi_status set_variable_service(const char16 *, const efi_guid *, uint32_t, uint32_t,
                                         const void *);
  static efi_status set_virtual_address_map(uint32_t, uint32_t, uint32_t, efi_memory_descriptor *);
  static efi_status output_string(efi_simple_text_output_protocol *, const char16 *);

  bool intercept(const std::string &service, efi_status &status);
  efi_status allocate_scripted_pages(efi_allocate_type type, uint32_t pages,
                                     efi_physical_address *memory) const;
  void map_changed() { ++map_key_; }
  std::vector<efi_memory_descriptor> memory_map() const;
  bool find_free_run(uint64_t highest_end, uint32_t pages, uint32_t &first) const;
  void publish_config_tables();
  variable *find_variable(const char16 *name, const efi_guid &vendor);
  void signal_due_events();
  event_entry *find_event(efi_event event);

  uint8_t *arena_;
  uint32_t arena_size_;
  std::vector<int32_t> page_type_;  // per arena page: -1 free, else memory type
  std::map<void *, pool_block> pool_;
  std::vector<pool_call> pool_calls_;
  std::vector<freed_pool_block> freed_pool_;
  std::vector<efi_memory_descriptor> extra_descriptors_;
  std::optional<std::vector<efi_memory_descriptor>> scripted_map_;
  std::vector<page_call> page_calls_;
  uint32_t map_key_ = 1;
  bool exited_ = false;
  bool exit_refused_ = false;
  std::optional<virtual_map_call> virtual_map_;
  std::vector<disconnect_call> disconnects_;
  std::vector<handle_entry> handles_;
  std::vector<std::unique_ptr<uint8_t>> handle_storage_;
  std::vector<efi_configuration_table> config_tables_;
  std::map<efi_event, event_entry> events_;
  std::vector<std::unique_ptr<uint8_t>> event_storage_;
  std::vector<timer_call> timer_calls_;
  uint64_t clock_ = 0;
  std::vector<std::u16string> console_;
  std::vector<variable> variables_;
  std::vector<call_record> log_;
  std::map<std::string, uint32_t> counts_;
  std::vector<call_hook> hooks_;
  std::u16string load_options_;
  std::unique_ptr<guarded_bytes> guarded_options_;
};

bool same_guid(const efi_guid &a, const efi_guid &b);
// A NUL-terminated UTF-16 text's units, without the NUL.
std::u16string units_of(const char16 *text);

}  // namespace fake

#endif
