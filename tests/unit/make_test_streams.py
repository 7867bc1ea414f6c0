#!/usr/bin/env python3
"""Makes the XZ streams the unpacker's unit tests decode: a small input of
real ARM code (so the ARM branch filter has calls to convert) and that
input compressed by xz in each configuration the tests need.

usage: make_test_streams.py ARCHIVE OUTPUT_DIR

ARCHIVE is a static library of A32 code; the input is the start of its
code sections, in archive order, so it is the same on every build."""
import pathlib
import struct
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "layout"))
from elf_image import ElfError, ElfFile  # noqa: E402

INPUT_SIZE = 48 * 1024
# Fewer A32 "bl" instructions than this and the branch filter would hardly
# be exercised.
MIN_CALLS = 200
SHF_EXECINSTR = 0x4

XZ = ["xz", "--format=xz", "--stdout", "--threads=1"]
LZMA2 = "--lzma2=preset=6"
STREAMS = {
    "lzma2_crc32": ["--check=crc32", LZMA2],
    "arm_lzma2_none": ["--check=none", "--arm", LZMA2],
    "arm_lzma2_crc64": ["--check=crc64", "--arm", LZMA2],
    "arm_lzma2_sha256": ["--check=sha256", "--arm", LZMA2],
    "armthumb_lzma2_crc32": ["--check=crc32", "--armthumb", LZMA2],
    "delta_lzma2_crc32": ["--check=crc32", "--delta=dist=4", LZMA2],
}


def archive_members(data: bytes):
    if data[:8] != b"!<arch>\n":
        sys.exit("make_test_streams: not an ar archive")
    pos = 8
    while pos + 60 <= len(data):
        size = int(data[pos + 48:pos + 58])
        yield data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)


def code_of(archive: bytes) -> bytes:
    code = bytearray()
    for member in archive_members(archive):
        try:
            elf = ElfFile(member)
        except (ElfError, IndexError):
            continue
        for section in elf.sections:
            if section.flags & SHF_EXECINSTR and section.size % 4 == 0:
                code += elf.section_data(section)
        if len(code) >= INPUT_SIZE:
            return bytes(code[:INPUT_SIZE])
    sys.exit("make_test_streams: not enough code in the archive")


def count_calls(code: bytes) -> int:
    return sum(1 for (word,) in struct.iter_unpack("<I", code) if word >> 24 == 0xEB)


def main() -> None:
    archive, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    code = code_of(archive.read_bytes())
    if count_calls(code) < MIN_CALLS:
        sys.exit(f"make_test_streams: {archive} holds too few A32 calls")
    out.mkdir(parents=True, exist_ok=True)
    (out / "input.bin").write_bytes(code)
    for name, args in STREAMS.items():
        stream = subprocess.run(XZ + args, input=code, capture_output=True, check=True).stdout
        (out / f"{name}.xz").write_bytes(stream)


if __name__ == "__main__":
    main()
