/*
 * Maps one inaccessible region, opens its middle pages and copies the bytes to their upper end, so
 * the last byte touches the closed page above; the destructor unmaps it whole.
 */
#include "tests/unit/fake_firmware/guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace fake {

guarded_bytes::guarded_bytes(const std::vector<uint8_t> &bytes) : size_(bytes.size()) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t readable = (size_ + page - 1) / page * page;
  mapping_size_ = readable + 2 * page;
  void *mapping =
      mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    throw std::runtime_error("no memory for guarded bytes");
  }
  mapping_ = static_cast<uint8_t *>(mapping);
  if (readable != 0 && mprotect(mapping_ + page, readable, PROT_READ | PROT_WRITE) != 0) {
    // The destructor does not run for an object whose constructor throws, so the mapping is
    // released here.
    munmap(mapping_, mapping_size_);
    throw std::runtime_error("no readable pages for guarded bytes");
  }
  // With 4096-byte pages, 10 bytes start at offset 4096 + 4096 - 10 = 8182; with no bytes,
  // readable is 0 and data_ is the upper closed page itself.
  data_ = mapping_ + page + readable - size_;
  if (size_ != 0) {
    std::memcpy(data_, bytes.data(), size_);
  }
}

guarded_bytes::~guarded_bytes() {
  munmap(mapping_, mapping_size_);
}

}  // namespace fake
