#include "uefi/page_allocation.h"

#include "uefi/firmware.h"

void free_pages_for_size(uint32_t size, uint32_t address) {
  if (size == 0) {
    return;
  }
  boot_services()->free_pages(address, pages_for_size(size));
}
