// Sizes in the firmware's TPM event log and in its final-events table. The
// firmware writes them, so they are read as outside input: every read is
// bounded by the sizes the log's own fields give and by `end`, the first
// address that must not be read, and no sum wraps. The functions only
// read memory, so that a fuzzer can drive them over a buffer of its own.
#ifndef VARKO_UEFI_TPM_LOG_ENTRIES_H
#define VARKO_UEFI_TPM_LOG_ENTRIES_H

#include <stdint.h>

// The loader's bound: the top of the 32-bit address space. Its last byte
// is never part of a log, so the bound stays a 32-bit number.
inline constexpr uint32_t address_space_end = 0xffffffff;

// More hash algorithms than any TPM has banks: a longer list is not a
// header a firmware writes, and the digest lookup stays short.
inline constexpr uint32_t tpm_max_algorithms = 16;

// The byte size of the TCG_PCR_EVENT2 entry at entry, whose digests are
// sized by the "Spec ID Event03" header in the first entry of the log at
// header; 0 when the entry or the header is not valid or does not end at
// or below end.
uint32_t tcg2_event_size(uint32_t entry, uint32_t header, uint32_t end);

// The number of bytes from the start of the log at location to the end of
// its last entry at last_entry (0: an empty log), for a log of the given
// format (1 or 2, as GetEventLog names them). A format-2 last entry that
// is not valid counts no bytes, so that the copy ends where it begins.
// False, with *log_size untouched, when the log cannot be copied: it lies
// above 4 GiB, its last entry lies below its start, a format-1 last entry
// runs past end, or no record of the log's size could be allocated.
bool tpm_log_size(uint32_t format, uint64_t location, uint64_t last_entry, uint32_t end,
                  uint32_t *log_size);

// The byte size of the valid events at the start of the final-events table
// at table: its NumberOfEvents (the low 32 bits as a signed count) entries,
// up to the first one that is not valid.
uint32_t tpm_final_events_size(uint32_t table, uint32_t header, uint32_t end);

#endif
