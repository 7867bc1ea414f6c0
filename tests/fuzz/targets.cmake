# The fuzz targets: each reads one kind of input from outside the image,
# from tests/fuzz/targets/NAME.cpp, seeded from tests/fuzz/corpus/NAME and
# replayed with tests/fuzz/reproducers/NAME.
set(VARKO_FUZZ_TARGETS memory_start kernel_tree command_line format xz_unpack
  file_loading tpm_event_log graphics_modes memory_map random_seed initial_ramdisk)
