# The UEFI loader's sources, for the image and for the unit tests (which
# put doubles in the place of the pending steps).
set(VARKO_UEFI_SOURCES
  uefi_entry.cpp boot_sequence.cpp firmware.cpp
  command_line.cpp boot_options.cpp option_globals.cpp char_class.cpp number_parsing.cpp
  log.cpp console.cpp bounded_format.cpp config_table.cpp page_allocation.cpp)
# Steps that this build does not have yet.
set(VARKO_UEFI_PENDING_SOURCES pending_steps.cpp)
