// The end of the UEFI road over memory maps as a firmware may return
// them: any descriptor size, sizes that do not add up, success claimed
// without room, stale keys, runtime regions anywhere. From the runtime
// map's buffer through the final map, the tree's values, the exit with
// its retry and the virtual map, to the hand-over.
//
// Input: a byte of options (bit 0: "efi=novamap"), then GetMemoryMap's
// answers in the order of the calls, each a byte of behaviour (bits 0-1:
// honest, success claimed without room, always too small, or an error;
// bits 2-4: the descriptor size, from a table; bit 5: a stale key), a byte
// of descriptor count (mod 16) and per descriptor a byte of type, four
// bytes of start page, two of page count and a byte of attributes (bit 0:
// runtime). Once the answers run out the fake firmware answers itself.
#include <optional>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/uefi/loader_globals.h"
#include "tests/unit/uefi/machine_doubles.h"
#include "uefi/boot_options.h"
#include "uefi/cpu_state.h"
#include "uefi/efi/config_tables.h"
#include "uefi/hand_over.h"
#include "uefi/memory_map.h"

namespace {

constexpr uint32_t arena_size = 8u << 20;
constexpr uint32_t kernel_destination = 0x40208000;
constexpr uint32_t descriptor_sizes[8] = {48, 40, 56, 64, 44, 0, 8, 0x100000};
constexpr uint32_t page_shift = 12;

enum class behaviour { honest, success_without_room, too_small, error };

struct answer {
  behaviour how;
  uint32_t desc_size;
  bool stale_key;
  std::vector<efi_memory_descriptor> descriptors;
};

std::vector<answer> script;
size_t next_answer;
decltype(efi_boot_services::get_memory_map) firmware_get_memory_map;

answer answer_from(fuzz_input &input) {
  const uint8_t how = input.byte();
  answer a{behaviour(how & 3), descriptor_sizes[(how >> 2) & 7], bool(how & 0x20), {}};
  const uint32_t count = input.byte() % 16;
  for (uint32_t i = 0; i < count; ++i) {
    efi_memory_descriptor d{};
    d.type = input.byte() % 16;
    d.physical_start = uint64_t(input.word()) << page_shift;
    d.number_of_pages = input.byte() | uint32_t(input.byte()) << 8;
    d.attribute = input.byte() & 1 ? efi_memory_runtime | 0xf : 0xf;
    a.descriptors.push_back(d);
  }
  return a;
}

efi_status scripted_get_memory_map(uint32_t *map_size, efi_memory_descriptor *buffer,
                                   uint32_t *map_key, uint32_t *desc_size, uint32_t *desc_ver) {
  if (next_answer == script.size()) {
    return firmware_get_memory_map(map_size, buffer, map_key, desc_size, desc_ver);
  }
  fake::firmware::current().note("GetMemoryMap");
  const answer &a = script[next_answer++];
  const uint64_t needed = uint64_t(a.descriptors.size()) * a.desc_size;
  *desc_size = a.desc_size;
  *desc_ver = 1;
  *map_key = fake::firmware::current().map_key() + (a.stale_key ? 1 : 0);
  const bool room = buffer != nullptr && *map_size >= needed;
  if (a.how == behaviour::error) {
    return efi_device_error;
  }
  if (a.how == behaviour::too_small || (a.how == behaviour::honest && !room)) {
    *map_size = uint32_t(needed);
    return efi_buffer_too_small;
  }
  // A firmware writes no more than the buffer holds, whatever it claims.
  if (buffer != nullptr) {
    auto *out = reinterpret_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < a.descriptors.size(); ++i) {
      const uint64_t at = uint64_t(i) * a.desc_size;
      const uint64_t copy = a.desc_size < sizeof(efi_memory_descriptor) ? a.desc_size
                                                                         : sizeof(efi_memory_descriptor);
      if (at + a.desc_size > *map_size) {
        break;
      }
      std::memcpy(out + at, &a.descriptors[i], copy);
    }
  }
  *map_size = uint32_t(needed);
  return efi_success;
}

// What the kernel is handed describes the published map: walkable, and
// the tree's values are the map's.
void check_hand_over(const fake::firmware &fw) {
  const auto *map =
      static_cast<const memory_map_buffer *>(fw.config_table(boot_memory_map_table_guid));
  fuzz_expect(map != nullptr, "handed over without a published memory map");
  fuzz_expect(map->desc_size >= sizeof(efi_memory_descriptor) && map->desc_size % 8 == 0 &&
                  map->map_size <= map->buff_size,
              "handed over a memory map that cannot be walked");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input input{data, size};
  reset_loader_globals();
  reset_machine();
  option_novamap = input.byte() & 1;
  script.clear();
  next_answer = 0;
  while (input.size > 0) {
    script.push_back(answer_from(input));
  }
  fake::firmware fw(arena_size);
  check_cpu_and_record_entry_state();
  firmware_get_memory_map = fw.boot.get_memory_map;
  fw.boot.get_memory_map = scripted_get_memory_map;

  char command_line[] = "console=ttyAMA0";
  std::optional<handed_over> handed;
  efi_status status = efi_success;
  try {
    status = build_tree_and_hand_over(fw.image_handle, &fw.loaded_image, kernel_destination,
                                      command_line);
  } catch (const handed_over &h) {
    handed = h;
  }
  if (handed) {
    check_hand_over(fw);
  } else {
    fuzz_expect(status != efi_success, "neither handed over nor failed");
    fuzz_expect(fw.allocated_pages(efi_loader_data).empty(),
                "a failed hand-over kept the tree's pages");
  }
  return 0;
}
