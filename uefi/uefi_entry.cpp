// PE/COFF entry point for UEFI firmware.
#include <stdint.h>

namespace {
constexpr uint32_t efi_unsupported = 0x80000003;
}

// The UEFI loader is not part of this build yet: say so to the firmware
// rather than pretend to boot.
extern "C" uint32_t uefi_image_entry(void *, void *) {
  return efi_unsupported;
}
