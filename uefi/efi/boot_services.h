// The boot services table, valid until ExitBootServices.
#ifndef VARKO_UEFI_EFI_BOOT_SERVICES_H
#define VARKO_UEFI_EFI_BOOT_SERVICES_H

#include "uefi/efi/device_path.h"
#include "uefi/efi/types.h"

// Selects which arguments count: efi_by_protocol uses protocol, efi_by_register_notify uses
// search_key, and efi_all_handles uses neither.
enum efi_locate_search_type : uint32_t {
  efi_all_handles = 0,
  efi_by_register_notify = 1,
  efi_by_protocol = 2,
};

// The fixed underlying type keeps this argument at 32 bits, the width the firmware expects.
enum efi_timer_delay : uint32_t {
  efi_timer_cancel = 0,
  efi_timer_periodic = 1,
  efi_timer_relative = 2,
};

enum efi_interface_type : uint32_t {
  efi_native_interface = 0,
};

inline constexpr uint32_t efi_evt_timer = 0x80000000;
// A higher number interrupts a lower one, so a notify function at efi_tpl_notify can run in the
// middle of one at efi_tpl_callback.
inline constexpr efi_tpl efi_tpl_application = 4;
inline constexpr efi_tpl efi_tpl_callback = 8;
inline constexpr efi_tpl efi_tpl_notify = 16;

using efi_event_notify = void (*)(efi_event event, void *context);

// Declared only, since the table needs no more than a pointer to it.
struct efi_open_protocol_information_entry;

// The firmware fills this table and callers reach each service by its offset, so the order and
// size of the members are a binary interface. After the 24-byte header each slot is a 4-byte
// pointer: allocate_pages is the third, at 24 + 2 * 4 = 32. UEFI's native-width integers are
// uint32_t here because the target is 32-bit.
struct efi_boot_services {
  efi_table_header hdr;

  // Returns the previous level, which the caller must hand back to restore_tpl.
  efi_tpl (*raise_tpl)(efi_tpl new_tpl);
  void (*restore_tpl)(efi_tpl old_tpl);

  // pages counts units of 4 KiB. memory is input as well as output: some allocation types read a
  // wanted or highest address from it.
  efi_status (*allocate_pages)(efi_allocate_type type, efi_memory_type memory_type,
                               uint32_t pages, efi_physical_address *memory);
  efi_status (*free_pages)(efi_physical_address memory, uint32_t pages);
  // memory_map_size holds the buffer size on entry and the map size on return; a buffer that is
  // too small fails, but still reports the size needed. Step through the map by descriptor_size,
  // not sizeof, because the firmware's descriptors may be longer.
  efi_status (*get_memory_map)(uint32_t *memory_map_size, efi_memory_descriptor *memory_map,
                               uint32_t *map_key, uint32_t *descriptor_size,
                               uint32_t *descriptor_version);
  efi_status (*allocate_pool)(efi_memory_type pool_type, uint32_t size, void **buffer);
  efi_status (*free_pool)(void *buffer);

  efi_status (*create_event)(uint32_t type, efi_tpl notify_tpl, efi_event_notify notify_function,
                             void *notify_context, efi_event *event);
  // trigger_time is in units of 100 ns, so one second is 10000000.
  efi_status (*set_timer)(efi_event event, efi_timer_delay type, uint64_t trigger_time);
  // index receives the position of the signalled event in the array. The call is allowed only at
  // efi_tpl_application.
  efi_status (*wait_for_event)(uint32_t number_of_events, efi_event *event, uint32_t *index);
  efi_status (*signal_event)(efi_event event);
  efi_status (*close_event)(efi_event event);
  efi_status (*check_event)(efi_event event);

  // A null *handle on entry makes the firmware create a new handle and store it there.
  efi_status (*install_protocol_interface)(efi_handle *handle, const efi_guid *protocol,
                                           efi_interface_type interface_type, void *interface);
  efi_status (*reinstall_protocol_interface)(efi_handle handle, const efi_guid *protocol,
                                             void *old_interface, void *new_interface);
  efi_status (*uninstall_protocol_interface)(efi_handle handle, const efi_guid *protocol,
                                             void *interface);
  efi_status (*handle_protocol)(efi_handle handle, const efi_guid *protocol, void **interface);
  // Keeps the place of an unused slot; without it every later service would be called 4 bytes too
  // early.
  void *reserved;
  efi_status (*register_protocol_notify)(const efi_guid *protocol, efi_event event,
                                         void **registration);
  // buffer_size is in bytes, not handles. A probe with size 0 fails with the needed size: 8 for
  // two 4-byte handles.
  efi_status (*locate_handle)(efi_locate_search_type search_type, const efi_guid *protocol,
                              void *search_key, uint32_t *buffer_size, efi_handle *buffer);
  // Moves *device_path on to the part of the path that the found device does not cover.
  efi_status (*locate_device_path)(const efi_guid *protocol, efi_device_path **device_path,
                                   efi_handle *device);
  // The firmware keeps the table pointer and does not copy the contents, so the memory must
  // outlive the entry. An existing GUID gets its pointer replaced, and a null table removes the
  // entry.
  efi_status (*install_configuration_table)(const efi_guid *guid, void *table);

  efi_status (*load_image)(uint8_t boot_policy, efi_handle parent_image_handle,
                           efi_device_path *device_path, void *source_buffer, uint32_t source_size,
                           efi_handle *image_handle);
  efi_status (*start_image)(efi_handle image_handle, uint32_t *exit_data_size,
                            char16 **exit_data);
  efi_status (*exit)(efi_handle image_handle, efi_status exit_status, uint32_t exit_data_size,
                     char16 *exit_data);
  efi_status (*unload_image)(efi_handle image_handle);
  // map_key must come from the latest get_memory_map. An allocation in between can change the map
  // and make the key stale; the call then fails, and the map has to be fetched again before a
  // retry.
  efi_status (*exit_boot_services)(efi_handle image_handle, uint32_t map_key);

  efi_status (*get_next_monotonic_count)(uint64_t *count);
  efi_status (*stall)(uint32_t microseconds);
  // timeout is in seconds, and 0 switches the watchdog off.
  efi_status (*set_watchdog_timer)(uint32_t timeout, uint64_t watchdog_code, uint32_t data_size,
                                   char16 *watchdog_data);

  efi_status (*connect_controller)(efi_handle controller_handle, efi_handle *driver_image_handle,
                                   efi_device_path *remaining_device_path, uint8_t recursive);
  efi_status (*disconnect_controller)(efi_handle controller_handle,
                                      efi_handle driver_image_handle, efi_handle child_handle);

  efi_status (*open_protocol)(efi_handle handle, const efi_guid *protocol, void **interface,
                              efi_handle agent_handle, efi_handle controller_handle,
                              uint32_t attributes);
  efi_status (*close_protocol)(efi_handle handle, const efi_guid *protocol,
                               efi_handle agent_handle, efi_handle controller_handle);
  efi_status (*open_protocol_information)(efi_handle handle, const efi_guid *protocol,
                                          efi_open_protocol_information_entry **entry_buffer,
                                          uint32_t *entry_count);

  efi_status (*protocols_per_handle)(efi_handle handle, efi_guid ***protocol_buffer,
                                     uint32_t *protocol_buffer_count);
  // Allocates the handle array itself, so no size probe is needed; the caller releases it with
  // free_pool.
  efi_status (*locate_handle_buffer)(efi_locate_search_type search_type,
                                     const efi_guid *protocol, void *search_key,
                                     uint32_t *no_handles, efi_handle **buffer);
  efi_status (*locate_protocol)(const efi_guid *protocol, void *registration, void **interface);
  // Variadic in UEFI; not called by the loader.
  void *install_multiple_protocol_interfaces;
  // Plain pointers fill both variadic slots at the same size, which keeps calculate_crc32 at
  // offset 184.
  void *uninstall_multiple_protocol_interfaces;

  efi_status (*calculate_crc32)(const void *data, uint32_t data_size, uint32_t *crc32);
  void (*copy_mem)(void *destination, const void *source, uint32_t length);
  void (*set_mem)(void *buffer, uint32_t size, uint8_t value);
  efi_status (*create_event_ex)(uint32_t type, efi_tpl notify_tpl,
                                efi_event_notify notify_function, const void *notify_context,
                                const efi_guid *event_group, efi_event *event);
};
// 24 header bytes and 44 slots of 4 bytes make 200. The offset checks below also catch two errors
// that cancel out in the total.
static_assert(sizeof(efi_boot_services) == 200);
static_assert(offsetof(efi_boot_services, allocate_pages) == 32);
static_assert(offsetof(efi_boot_services, create_event) == 52);
static_assert(offsetof(efi_boot_services, handle_protocol) == 88);
static_assert(offsetof(efi_boot_services, locate_handle) == 100);
static_assert(offsetof(efi_boot_services, install_configuration_table) == 108);
static_assert(offsetof(efi_boot_services, exit_boot_services) == 128);
static_assert(offsetof(efi_boot_services, stall) == 136);
static_assert(offsetof(efi_boot_services, disconnect_controller) == 148);
static_assert(offsetof(efi_boot_services, locate_protocol) == 172);

#endif
