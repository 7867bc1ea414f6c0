# Flags shared by every bare-metal component.
#
# The boot-loader side and all it calls run on the oldest cores of the processor
# table (ARMv4, no BX), with the MMU off (no unaligned access), at any load
# address: position-independent code whose globals are reached through the
# GOT that the entry code rebases. The UEFI loader runs only under UEFI,
# which needs ARMv7, and reaches its data pc-relative (hidden visibility).
set(VARKO_COMMON_FLAGS
  -marm -mfloat-abi=soft -ffreestanding -nostdlib -fno-builtin
  -fpic -fno-plt -ffunction-sections -fdata-sections
  -fno-common -fno-stack-protector -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-exceptions -Os -g -Wall -Wextra)
set(VARKO_CXX_FLAGS -std=c++20 -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -Wno-volatile)
set(VARKO_BOOT_ARCH -march=armv4 -mno-unaligned-access)
set(VARKO_UEFI_ARCH -march=armv7-a -fvisibility=hidden -fno-zero-initialized-in-bss)

# Headers come only from the compiler's own freestanding set, never from the
# C library that ships with the toolchain.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE VARKO_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND VARKO_COMMON_FLAGS -nostdinc -isystem ${VARKO_COMPILER_INCLUDE})

# Applies the flags of one side (BOOT or UEFI) to a target.
function(varko_target_flags target side)
  target_compile_options(${target} PRIVATE ${VARKO_COMMON_FLAGS} ${VARKO_${side}_ARCH}
    $<$<COMPILE_LANGUAGE:CXX>:${VARKO_CXX_FLAGS}>
    $<$<COMPILE_LANGUAGE:C>:-std=gnu11>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
