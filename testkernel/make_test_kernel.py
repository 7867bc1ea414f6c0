#!/usr/bin/env python3
"""Makes the test kernel file: the linked program, then a body of real ARM
code so that unpacking and the ARM branch filter do real work, cut so that
the whole file has the requested size; then the file size and the checksum
are patched into the program's header.

The body is the executable sections of the ARM-mode objects in the
toolchain's own libraries (every multilib built with -marm), in sorted
order of the archives, each archive once (libg.a repeats libc.a): real
code that compresses like a kernel's, deterministic for one toolchain.

usage: make_test_kernel.py PROGRAM OUTPUT SIZE COMPILER
"""
import hashlib
import pathlib
import struct
import subprocess
import sys
import zlib

MAGIC = 0x4B545456  # "VTTK"
HEADER_MAGIC, HEADER_FILE_SIZE = 0x04, 0x08
HEADER_UNCHECKED_START, HEADER_UNCHECKED_END = 0x0C, 0x10

SHT_PROGBITS = 1
SHF_EXECINSTR = 4


def library_dirs(compiler: str, thumb: bool = False) -> list[pathlib.Path]:
    """The newlib and libgcc directories of every multilib of one
    instruction set: ARM mode, or Thumb."""
    def ask(*args: str) -> str:
        return subprocess.run([compiler, *args], capture_output=True, text=True,
                              check=True).stdout.strip()
    dirs = set()
    for line in ask("-print-multi-lib").splitlines():
        directory, _, flags = line.partition(";")
        options = ["-" + f for f in flags.split("@") if f]
        if ("-mthumb" in options) != thumb:
            continue
        for name in ("libc.a", "libgcc.a"):
            dirs.add(pathlib.Path(ask(*options, f"-print-file-name={name}")).resolve().parent)
    return sorted(dirs)


def archive_members(data: bytes):
    if data[:8] != b"!<arch>\n":
        return
    pos = 8
    while pos + 60 <= len(data):
        size = int(data[pos + 48:pos + 58])
        yield data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)


def code_sections(obj: bytes):
    if obj[:4] != b"\x7fELF" or obj[4] != 1:  # ELF32 objects only
        return
    shoff, = struct.unpack_from("<I", obj, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", obj, 0x2E)
    for i in range(shnum):
        _, kind, flags, _, offset, size = struct.unpack_from("<6I", obj, shoff + i * shentsize)
        if kind == SHT_PROGBITS and flags & SHF_EXECINSTR:
            yield obj[offset:offset + size]


def code_body(compiler: str, length: int) -> bytes:
    body = bytearray()
    seen = set()
    for directory in library_dirs(compiler):
        for archive in sorted(directory.glob("*.a")):
            data = archive.read_bytes()
            digest = hashlib.sha256(data).digest()
            if digest in seen:
                continue
            seen.add(digest)
            for member in archive_members(data):
                for code in code_sections(member):
                    body += code
                    if len(body) >= length:
                        return bytes(body[:length])
    sys.exit(f"make_test_kernel: only {len(body)} bytes of ARM code found, {length} needed")


def checksum(kernel: bytes, unchecked_start: int, unchecked_end: int) -> int:
    return zlib.crc32(kernel[unchecked_end:], zlib.crc32(kernel[:unchecked_start]))


def make_kernel(program: bytes, body: bytes) -> bytes:
    """The program followed by the body, with the file size and the
    checksum patched into the program's header."""
    word = lambda offset: struct.unpack_from("<I", program, offset)[0]
    if word(HEADER_MAGIC) != MAGIC:
        sys.exit("make_test_kernel: the program does not start with the test kernel header")
    start, end = word(HEADER_UNCHECKED_START), word(HEADER_UNCHECKED_END)
    if end > len(program):
        sys.exit("make_test_kernel: the unchecked range lies outside the program")
    kernel = bytearray(program) + body
    struct.pack_into("<I", kernel, HEADER_FILE_SIZE, len(kernel))
    struct.pack_into("<I", kernel, start, checksum(kernel, start, end))
    return bytes(kernel)


def main() -> None:
    program_path, output, size_text, compiler = sys.argv[1:]
    program = pathlib.Path(program_path).read_bytes()
    size = int(size_text, 0)
    if size % 4 or size < len(program):
        sys.exit(f"make_test_kernel: size {size:#x} must be a multiple of 4 "
                 f"and at least the program's {len(program):#x} bytes")
    body = code_body(compiler, size - len(program)) if size > len(program) else b""
    pathlib.Path(output).write_bytes(make_kernel(program, body))


if __name__ == "__main__":
    main()
