#!/usr/bin/env python3
"""Compresses a kernel image into the image's payload: one XZ stream (ARM
branch filter, then LZMA2 with a 32 MiB dictionary, CRC32 check) and the
4-byte little-endian unpacked size that follows it.

usage: pack_payload.py KERNEL OUTPUT_DIR
"""
import pathlib
import subprocess
import sys

XZ_ARGS = ["xz", "--format=xz", "--check=crc32", "--arm",
           "--lzma2=preset=9e,dict=32MiB", "--stdout", "--threads=1"]
FILTER_ARM = 0x07
FILTER_LZMA2 = 0x21
# The decoder's limit on the LZMA2 dictionary-size byte.
MAX_DICT_BYTE = 0x27


def check_block_header(stream: bytes) -> None:
    """The decoder supports exactly this chain, so refuse anything else now
    rather than at boot."""
    header = stream[12:]
    size = (header[0] + 1) * 4
    flags = header[1]
    filters = (flags & 3) + 1
    if flags & 0xC0:
        sys.exit("pack_payload: block header carries sizes; the decoder expects none")
    if filters != 2 or header[2] != FILTER_ARM or header[3] != 0:
        sys.exit("pack_payload: first filter is not the ARM branch converter")
    if header[4] != FILTER_LZMA2 or header[5] != 1 or header[6] > MAX_DICT_BYTE:
        sys.exit("pack_payload: second filter is not LZMA2 with a supported dictionary")
    if size > len(header):
        sys.exit("pack_payload: truncated block header")


def main() -> None:
    kernel = pathlib.Path(sys.argv[1]).read_bytes()
    out = pathlib.Path(sys.argv[2])
    if len(kernel) >= 1 << 32:
        sys.exit("pack_payload: kernel larger than 4 GiB")
    stream = subprocess.run(XZ_ARGS, input=kernel, capture_output=True, check=True).stdout
    check_block_header(stream)
    (out / "kernel_payload.xz").write_bytes(stream)
    (out / "decompressed_size.bin").write_bytes(len(kernel).to_bytes(4, "little"))


if __name__ == "__main__":
    main()
