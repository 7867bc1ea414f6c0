/*
 * Keeps a map from page address to attribute bits and answers the protocol's members from it.
 * Those members are static, so they reach the object through instance, which the constructor sets
 * and the destructor clears; of checks that the call came in on that object's protocol. Set and
 * Clear share change_pages and differ in the bit operation they pass. A call is logged after
 * firmware::serve returns, with the status it gave.
 */
#include "tests/unit/fake_firmware/fake_memory_attribute.h"

#include <stdexcept>

namespace fake {

namespace {

memory_attribute *instance = nullptr;

// The last test rejects a range whose end wraps: base 0xfffffffffffff000 with length 0x1000 ends
// at 0. The page loops compare against base + length and rely on this.
bool whole_pages(uint64_t base, uint64_t length) {
  return length != 0 && base % efi_page_size == 0 && length % efi_page_size == 0 &&
         base + length > base;
}

memory_attribute &of(efi_memory_attribute_protocol *self) {
  if (instance == nullptr || self != &instance->protocol) {
    throw std::logic_error("a memory attribute call on an unknown protocol");
  }
  return *instance;
}

}  // namespace

memory_attribute::memory_attribute(firmware &fw, uint64_t default_attributes)
    : handle(fw.new_handle()), default_attributes_(default_attributes) {
  // Tested before instance is assigned: a constructor that throws runs no destructor, so the
  // existing fake stays registered.
  if (instance != nullptr) {
    throw std::logic_error("only one fake memory attribute protocol at a time");
  }
  instance = this;
  protocol.get_memory_attributes = get_memory_attributes;
  protocol.set_memory_attributes = set_memory_attributes;
  protocol.clear_memory_attributes = clear_memory_attributes;
  fw.install_protocol(handle, efi_memory_attribute_protocol_guid, &protocol);
}

memory_attribute::~memory_attribute() {
  instance = nullptr;
}

uint64_t memory_attribute::attributes_at(uint64_t address) const {
  // Rounds down to the page start, the map's key: with 4 KiB pages, 0x1234 is looked up as 0x1000.
  auto it = pages_.find(address / efi_page_size * efi_page_size);
  return it == pages_.end() ? default_attributes_ : it->second;
}

efi_status memory_attribute::get_memory_attributes(efi_memory_attribute_protocol *self,
                                                   efi_physical_address base, uint64_t length,
                                                   uint64_t *attributes) {
  memory_attribute &fake = of(self);
  efi_status status = firmware::serve("GetMemoryAttributes", [&](firmware &) {
    if (!whole_pages(base, length) || attributes == nullptr) {
      return efi_invalid_parameter;
    }
    // The first page is the reference for the rest. *attributes is written after all agree, so a
    // refused range leaves it alone.
    const uint64_t first = fake.attributes_at(base);
    for (uint64_t page = base; page < base + length; page += efi_page_size) {
      if (fake.attributes_at(page) != first) {
        return efi_no_mapping;
      }
    }
    *attributes = first;
    return efi_success;
  });
  fake.calls_.push_back({"GetMemoryAttributes", base, length, 0, status});
  return status;
}

template <typename Change>
efi_status memory_attribute::change_pages(const char *member, efi_memory_attribute_protocol *self,
                                          uint64_t base, uint64_t length, uint64_t attributes,
                                          Change change) {
  memory_attribute &fake = of(self);
  efi_status status = firmware::serve(member, [&](firmware &) {
    if (!whole_pages(base, length) || attributes == 0) {
      return efi_invalid_parameter;
    }
    for (uint64_t page = base; page < base + length; page += efi_page_size) {
      // C++17 evaluates the right side of an assignment first. That matters here: pages_[page]
      // inserts a zero entry for a new page, which attributes_at would otherwise find in place of
      // the default.
      fake.pages_[page] = change(fake.attributes_at(page));
    }
    return efi_success;
  });
  fake.calls_.push_back({member, base, length, attributes, status});
  return status;
}

efi_status memory_attribute::set_memory_attributes(efi_memory_attribute_protocol *self,
                                                   efi_physical_address base, uint64_t length,
                                                   uint64_t attributes) {
  return change_pages("SetMemoryAttributes", self, base, length, attributes,
                      [&](uint64_t old) { return old | attributes; });
}

efi_status memory_attribute::clear_memory_attributes(efi_memory_attribute_protocol *self,
                                                     efi_physical_address base, uint64_t length,
                                                     uint64_t attributes) {
  // Bits not named in the call keep their value: clearing 0x4 from 0x6 leaves 0x2.
  return change_pages("ClearMemoryAttributes", self, base, length, attributes,
                      [&](uint64_t old) { return old & ~attributes; });
}

}  // namespace fake
