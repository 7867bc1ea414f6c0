# The UEFI loader's sources, for the image and for the unit tests (which
# put doubles in the place of some steps).
set(VARKO_UEFI_SOURCES
  uefi_entry.cpp boot_sequence.cpp firmware.cpp
  command_line.cpp boot_options.cpp option_globals.cpp char_class.cpp number_parsing.cpp
  log.cpp console.cpp bounded_format.cpp config_table.cpp
  memory_map.cpp page_allocation.cpp image_relocation.cpp
  kernel_placement.cpp cpu_state.cpp kernel_records.cpp data_cache.cpp
  random_seed.cpp
  kernel_tree.cpp runtime_map.cpp boot_services_state.cpp exit_boot_services.cpp hand_over.cpp
  pci_dma_stop.cpp initial_ramdisk.cpp image_protection.cpp
  handle_lookup.cpp video_options.cpp display_info.cpp graphics_modes.cpp graphics_output.cpp
  key_wait.cpp
  secure_boot.cpp file_loading.cpp tpm_event_log.cpp tpm_log_entries.cpp tpm_measurement.cpp)
# Reads of processor registers and cache maintenance; the unit tests set
# the values and record the cleans instead.
set(VARKO_UEFI_PROCESSOR_SOURCES processor_registers.cpp cache_instructions.cpp)
