// Memory for inputs that the loader must not read past: the bytes end
// right before an unreadable page, so a read beyond their last byte faults
// the test instead of reading what happens to lie there. An unreadable
// page lies below them too.
#ifndef VARKO_TESTS_GUARDED_MEMORY_H
#define VARKO_TESTS_GUARDED_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fake {

class guarded_bytes {
public:
  explicit guarded_bytes(const std::vector<uint8_t> &bytes);
  ~guarded_bytes();
  guarded_bytes(const guarded_bytes &) = delete;
  guarded_bytes &operator=(const guarded_bytes &) = delete;

  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  // The first byte, and the first unreadable one.
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(data_); }
  uintptr_t end() const { return address() + size_; }

private:
  uint8_t *mapping_;
  size_t mapping_size_;
  uint8_t *data_;
  size_t size_;
};

}  // namespace fake

#endif
