// Included ahead of every source of the UEFI loader. The loader runs
// before anything has rebased the image's global-offset table, so it must
// reach every symbol pc-relative, its own and those of the boot side and
// libfdt alike. Hidden visibility for declarations too (the compiler flag
// covers only definitions) makes every address pc-relative: all of these
// symbols are bound in the image's one static link.
#pragma GCC visibility push(hidden)
