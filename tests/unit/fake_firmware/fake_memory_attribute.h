// A memory attribute protocol for the fake firmware, on a handle of its
// own. It keeps attributes per 4 KiB page (pages never set have
// default_attributes) and checks each call as the protocol's contract asks:
// a page-aligned base and a whole, non-zero number of pages, else
// EFI_INVALID_PARAMETER. GetMemoryAttributes answers for a range whose
// pages agree, and fails with EFI_NO_MAPPING where they do not. The members
// are served as "GetMemoryAttributes", "SetMemoryAttributes" and
// "ClearMemoryAttributes" (the firmware's fail_call reaches them).
#ifndef VARKO_TESTS_FAKE_MEMORY_ATTRIBUTE_H
#define VARKO_TESTS_FAKE_MEMORY_ATTRIBUTE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "uefi/efi/memory_attribute.h"

namespace fake {

// One call of a member as the loader made it, failed or not.
struct memory_attribute_call {
  std::string member;
  uint64_t base;
  uint64_t length;
  uint64_t attributes;  // Set and Clear only
  efi_status status;
};

class memory_attribute {
public:
  explicit memory_attribute(firmware &fw, uint64_t default_attributes = 0);
  ~memory_attribute();
  memory_attribute(const memory_attribute &) = delete;
  memory_attribute &operator=(const memory_attribute &) = delete;

  uint64_t attributes_at(uint64_t address) const;
  const std::vector<memory_attribute_call> &calls() const { return calls_; }

  efi_memory_attribute_protocol protocol{};
  efi_handle handle;

private:
  static efi_status get_memory_attributes(efi_memory_attribute_protocol *self,
                                          efi_physical_address base, uint64_t length,
                                          uint64_t *attributes);
  static efi_status set_memory_attributes(efi_memory_attribute_protocol *self,
                                          efi_physical_address base, uint64_t length,
                                          uint64_t attributes);
  static efi_status clear_memory_attributes(efi_memory_attribute_protocol *self,
                                            efi_physical_address base, uint64_t length,
                                            uint64_t attributes);
  // Checks self and the range, logs the call, and on success applies
  // change to each page's attributes.
  template <typename Change>
  static efi_status change_pages(const char *member, efi_memory_attribute_protocol *self,
                                 uint64_t base, uint64_t length, uint64_t attributes,
                                 Change change);

  uint64_t default_attributes_;
  std::map<uint64_t, uint64_t> pages_;  // page address -> attributes
  std::vector<memory_attribute_call> calls_;
};

}  // namespace fake

#endif
