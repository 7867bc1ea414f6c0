// The test kernel's first words and the state its entry code saves. Valid
// in C++ and in assembly; the build script that appends the code body and
// the checksum reads the same header words at these offsets.
#ifndef VARKO_TEST_KERNEL_HEADER_H
#define VARKO_TEST_KERNEL_HEADER_H

// Header words, from the kernel's first byte.
#define TK_HEADER_MAGIC 0x04            // TK_MAGIC
#define TK_HEADER_FILE_SIZE 0x08        // whole file, body included (patched)
#define TK_HEADER_UNCHECKED_START 0x0c  // the checksum skips this range: it
#define TK_HEADER_UNCHECKED_END 0x10    // holds the checksum, state and stack
#define TK_MAGIC 0x4b545456             // "VTTK"

// Entry state, saved before anything else runs.
#define TK_STATE_R0 0
#define TK_STATE_R1 4
#define TK_STATE_R2 8
#define TK_STATE_CPSR 12
#define TK_STATE_SCTLR 16
#define TK_STATE_LOAD_ADDRESS 20
#define TK_STATE_SIZE 24

#define TK_STACK_SIZE 0x1000

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

struct entry_state {
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t load_address;  // the kernel's first byte, where it was entered
};
static_assert(offsetof(entry_state, r0) == TK_STATE_R0);
static_assert(offsetof(entry_state, r1) == TK_STATE_R1);
static_assert(offsetof(entry_state, r2) == TK_STATE_R2);
static_assert(offsetof(entry_state, cpsr) == TK_STATE_CPSR);
static_assert(offsetof(entry_state, sctlr) == TK_STATE_SCTLR);
static_assert(offsetof(entry_state, load_address) == TK_STATE_LOAD_ADDRESS);
static_assert(sizeof(entry_state) == TK_STATE_SIZE);

// Reads header word `offset` of the kernel loaded at `load_address`.
inline uint32_t kernel_header_word(uint32_t load_address, uint32_t offset) {
  return *reinterpret_cast<const uint32_t *>(load_address + offset);
}
#endif

#endif
