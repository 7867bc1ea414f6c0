// A QEMU TCG plugin that counts the guest instructions of a boot between
// marks, per instruction address, so that the host can tell whose code
// (the image's entry path, the decoder, the firmware) they belong to.
//
// Marks are instruction addresses that the boot passes in order: the first
// execution of mark 0 starts the count, and each later mark, at its first
// execution after the one before, ends one phase and starts the next. A
// mark's own instruction belongs to the phase it starts; the last mark's is
// not counted.
//
// Counting is per instruction, not per translation block: a block that an
// exception or an I/O access cuts short would otherwise count instructions
// that never ran.
//
// Arguments, "mark=" repeated in boot order:
//   mark=ADDR              the instruction at ADDR
//   mark=ADDR/MASK:WORD    any instruction whose address matches ADDR in the
//                          bits of MASK and whose first word is WORD (a UEFI
//                          image lies at any 4 KiB boundary, its kernel at
//                          any 2 MiB boundary plus its offset)
//   mark=+OFFSET, -OFFSET  the instruction this many bytes past or before
//                          where mark 0 was hit (the same image, wherever
//                          it lies); its code must first be translated
//                          after mark 0 is hit
//   out=FILE
// FILE gets one line "mark I PC" per mark that was hit, then for each phase
// I a line "phase I" and one line "ADDRESS WORD COUNT" per instruction that
// ran in it, all in hex. It is written when the last mark is hit, or when
// QEMU exits before that (then the phase that was running is the last one
// listed, and later marks are missing).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench/qemu_plugin_api.h"

extern "C" {
QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_API_VERSION;
}

namespace {

struct mark {
  uint32_t address = 0;
  uint32_t mask = 0xffffffff;
  uint32_t word = 0;
  bool has_word = false;
  bool relative = false;  // address is an offset from where mark 0 was hit
};

// One translated instruction. A block translated again (its code changed,
// or the translation cache was flushed) gets new records; the host adds up
// records of the same address and word.
struct counted_insn {
  uint64_t count;
  uint32_t address;
  uint32_t word;
};

struct phase_count {
  uint32_t address;
  uint32_t word;
  uint64_t count;
};

struct counter_state {
  std::vector<mark> marks;
  std::string out_path;
  std::deque<counted_insn> insns;  // stable addresses for the inline adds
  std::vector<uint32_t> hit_pcs;   // where each mark was hit, in order
  std::vector<std::vector<phase_count>> phases;
  bool written = false;
};

// Never destroyed: QEMU calls the exit callback from its own exit handler,
// which may run after this library's static destructors.
counter_state &state = *new counter_state;

uint32_t insn_word(const qemu_plugin_insn *insn) {
  uint32_t word = 0;
  const size_t size = qemu_plugin_insn_size(insn);
  std::memcpy(&word, qemu_plugin_insn_data(insn), size < 4 ? size : 4);
  return word;
}

bool matches(const mark &m, uint32_t pc, uint32_t word) {
  if (m.relative) {
    return !state.hit_pcs.empty() && pc == state.hit_pcs[0] + m.address;
  }
  return (pc & m.mask) == (m.address & m.mask) && (!m.has_word || word == m.word);
}

// Moves the counts so far into a new phase and starts again from zero.
void close_phase() {
  std::vector<phase_count> counts;
  for (counted_insn &insn : state.insns) {
    if (insn.count != 0) {
      counts.push_back({insn.address, insn.word, insn.count});
      insn.count = 0;
    }
  }
  state.phases.push_back(std::move(counts));
}

void write_counts() {
  if (state.written) {
    return;
  }
  state.written = true;
  FILE *out = std::fopen(state.out_path.c_str(), "w");
  if (out == nullptr) {
    qemu_plugin_outs("instruction counter: cannot write its output file\n");
    return;
  }
  for (size_t i = 0; i < state.hit_pcs.size(); ++i) {
    std::fprintf(out, "mark %zu %x\n", i, state.hit_pcs[i]);
  }
  for (size_t i = 0; i < state.phases.size(); ++i) {
    std::fprintf(out, "phase %zu\n", i);
    for (const phase_count &c : state.phases[i]) {
      std::fprintf(out, "%x %x %llx\n", c.address, c.word,
                   static_cast<unsigned long long>(c.count));
    }
  }
  std::fclose(out);
}

// Runs before the inline count of its own instruction, so that instruction
// falls into the phase that the mark starts.
void on_mark(unsigned int, void *data) {
  const uintptr_t packed = reinterpret_cast<uintptr_t>(data);
  const size_t index = packed >> 32;
  const uint32_t pc = static_cast<uint32_t>(packed);
  if (state.written || index != state.hit_pcs.size()) {
    return;  // not the mark that is due
  }
  if (index == 0) {
    for (counted_insn &insn : state.insns) {
      insn.count = 0;
    }
  } else {
    close_phase();
  }
  state.hit_pcs.push_back(pc);
  if (state.hit_pcs.size() == state.marks.size()) {
    write_counts();
  }
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb *tb) {
  const size_t count = qemu_plugin_tb_n_insns(tb);
  for (size_t i = 0; i < count; ++i) {
    qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
    const uint32_t pc = static_cast<uint32_t>(qemu_plugin_insn_vaddr(insn));
    const uint32_t word = insn_word(insn);
    for (size_t m = 0; m < state.marks.size(); ++m) {
      if (matches(state.marks[m], pc, word)) {
        const uintptr_t packed = (static_cast<uintptr_t>(m) << 32) | pc;
        qemu_plugin_register_vcpu_insn_exec_cb(insn, on_mark, QEMU_PLUGIN_CB_NO_REGS,
                                               reinterpret_cast<void *>(packed));
      }
    }
    state.insns.push_back({0, pc, word});
    qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                               &state.insns.back().count, 1);
  }
}

void on_exit(qemu_plugin_id_t, void *) {
  if (!state.hit_pcs.empty() && !state.written) {
    close_phase();
  }
  write_counts();
}

bool parse_number(const char *text, const char *stop, uint32_t &value) {
  char *end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 0);
  if (end == text || end != stop || parsed > 0xffffffffull) {
    return false;
  }
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool parse_mark(const char *text, mark &m) {
  const char *end = text + std::strlen(text);
  if (*text == '+' || *text == '-') {
    m.relative = true;
    if (state.marks.empty() || !parse_number(text + 1, end, m.address)) {
      return false;
    }
    m.address = *text == '-' ? 0u - m.address : m.address;
    return true;
  }
  const char *slash = std::strchr(text, '/');
  const char *colon = std::strchr(text, ':');
  if ((slash == nullptr) != (colon == nullptr) || (slash != nullptr && colon < slash)) {
    return false;
  }
  if (slash == nullptr) {
    return parse_number(text, end, m.address);
  }
  m.has_word = true;
  return parse_number(text, slash, m.address) && parse_number(slash + 1, colon, m.mask) &&
         parse_number(colon + 1, end, m.word);
}

// One "key=value" argument; false when it is not one we know.
bool parse_argument(const char *argument) {
  const char *equals = std::strchr(argument, '=');
  if (equals == nullptr) {
    return false;
  }
  const std::string key(argument, equals);
  if (key == "out") {
    state.out_path = equals + 1;
    return !state.out_path.empty();
  }
  if (key == "mark") {
    mark m;
    if (!parse_mark(equals + 1, m)) {
      return false;
    }
    state.marks.push_back(m);
    return true;
  }
  return false;
}

}  // namespace

extern "C" QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *,
                                                      int argc, char **argv) {
  for (int i = 0; i < argc; ++i) {
    if (!parse_argument(argv[i])) {
      std::fprintf(stderr, "instruction counter: bad argument %s\n", argv[i]);
      return -1;
    }
  }
  if (state.marks.size() < 2 || state.out_path.empty()) {
    std::fprintf(stderr, "instruction counter: needs out= and at least two mark=\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
  return 0;
}
