// The records of the loader's optional steps, one check each. A record that
// a boot does not produce is reported as absent, and the host judges
// whether it should have been there.
#include "testkernel/uefi_tables.h"

bool report_loader_records(uint32_t system_table, const memory_map &map) {
  bool passed = true;
  passed = report_initrd_record(system_table, map) && passed;
  passed = report_seed_record(system_table, map) && passed;
  passed = report_display_record(system_table, map) && passed;
  passed = report_tpm_log_record(system_table, map) && passed;
  return passed;
}
