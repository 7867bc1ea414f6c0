// The test boot loader: QEMU starts it in place of a kernel; it prepares RAM
// as the runner's configuration block asks and starts the image in the
// requested way. Every outcome but starting the image is reported to the
// host and ends the test.
#include "arch/processor_registers.h"
#include "testkernel/report.h"
#include "testkernel/semihosting.h"
#include "testloader/loader.h"
#include "testloader/loader_abi.h"

extern "C" const char report_tag[] = "TL";

extern "C" {
[[gnu::visibility("hidden")]] extern char tl_entry[];
[[gnu::visibility("hidden")]] extern char tl_footprint_end[];
[[gnu::visibility("hidden")]] extern uint32_t monitor_stays_in_user;
}

namespace {

uint32_t address_of(const void *p) {
  return reinterpret_cast<uint32_t>(p);
}

// What the loader must not fill: itself, the runner's block, the pattern
// block, the boot parameters handed on, and what the runner names.
unsigned collect_kept_ranges(const loader_config &config, uint32_t boot_parameters,
                             filled_range *kept) {
  const uint32_t config_address = address_of(tl_entry) - loader_config_distance;
  const uint32_t block_address = config.kernel_address - pattern_block_distance;
  unsigned count = 0;
  kept[count++] = {address_of(tl_entry), address_of(tl_footprint_end)};
  kept[count++] = {config_address, config_address + sizeof(loader_config)};
  kept[count++] = {block_address, block_address + sizeof(pattern_block)};
  kept[count++] = boot_parameters_extent(boot_parameters);
  for (uint32_t i = 0; i < config.keep_count; ++i) {
    kept[count++] = config.keep[i];
  }
  return count;
}

[[noreturn]] void start_image(const loader_config &config, uint32_t r1, uint32_t r2,
                              bool have_vectors) {
  if (arch::psr_mode.of(config.cpsr) == PSR_MODE_USR && !have_vectors) {
    loader_fail("user mode needs the debug monitor, and this core has no VBAR for its vectors");
  }
  monitor_stays_in_user = (config.flags & loader_flag_monitor_stays_in_user) != 0 ? 1 : 0;
  if ((config.flags & loader_flag_dirty_hyp) != 0 && in_hyp()) {
    dirty_hyp_state();
  }
  const uint32_t registers[3] = {REGISTER_POISON, r1, r2};
  report_hex("enter", config.image_address);
  report_hex("enter_cpsr", config.cpsr);
  enter_image(config.image_address, config.cpsr, registers);
}

[[noreturn]] void start_handoff(const loader_config &config, uint32_t tree) {
  const uint32_t tree_extent = boot_parameters_extent(tree).end - tree;
  const uint32_t tree_size = config.handoff_tree_size != 0 ? config.handoff_tree_size : tree_extent;
  if ((config.flags & loader_flag_dirty_hyp) != 0 && in_hyp()) {
    dirty_hyp_state();
  }
  if ((config.flags & loader_flag_mmu_on) != 0 && in_hyp()) {
    map_flat_and_enable_hyp_mmu(config);
  } else if ((config.flags & loader_flag_mmu_on) != 0) {
    map_flat_and_enable_mmu(config);
  }
  const uint32_t entry = config.image_address + config.handoff_offset;
  const uint32_t registers[3] = {config.handoff_destination, tree, tree_size};
  report_hex("handoff", entry);
  report_hex("handoff_cpsr", config.cpsr);
  call_handoff(entry, config.cpsr, registers);
}

}  // namespace

void loader_fail(const char *reason) {
  report_text("error", reason);
  semihosting_exit(false);
}

extern "C" [[noreturn]] void loader_main(uint32_t machine_type, uint32_t boot_parameters,
                                         uint32_t entry_cpsr) {
  const auto &block =
      *reinterpret_cast<const loader_config *>(address_of(tl_entry) - loader_config_distance);
  if (block.magic != loader_config_magic) {
    loader_fail("no configuration block below the loader");
  }
  if (block.fill_count > loader_config_max_ranges || block.keep_count > loader_config_max_ranges) {
    loader_fail("configuration block lists too many ranges");
  }
  // The pattern block may land on the configuration block: work on a copy.
  const loader_config config = block;
  const uint32_t r1 = (config.flags & loader_flag_set_r1) != 0 ? config.r1 : machine_type;
  const uint32_t r2 = (config.flags & loader_flag_set_r2) != 0 ? config.r2 : boot_parameters;
  report_hex("entry_cpsr", entry_cpsr);

  filled_range kept[4 + loader_config_max_ranges];
  const unsigned kept_count = collect_kept_ranges(config, r2, kept);
  report_hex("filled", fill_free_ram(config, kept, kept_count));

  // Also for the image: an exception in it is reported, not a hang.
  const bool have_vectors = install_vectors();
  if (config.action == loader_action::enter_image) {
    start_image(config, r1, r2, have_vectors);
  }
  if (config.action == loader_action::call_handoff) {
    start_handoff(config, r2);
  }
  loader_fail("unknown action in the configuration block");
}
