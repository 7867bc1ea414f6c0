#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora and the reproducers of the faults
found so far, in each target's input format (the target's source describes
it). The files are kept in the repository; this script only says where they
came from and makes them again:

    corpus/NAME/seed-*       cases of the unit tests' tables
    reproducers/NAME/*       inputs that once hung, crashed or gave a wrong
                             result, named for what they showed

usage: make_inputs.py [--dtc DTC] [--xz XZ]
"""
import argparse
import pathlib
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "unit"))
from compile_tree_table import compile_tree, read_cases  # noqa: E402

TREE_TABLE = HERE.parent / "unit" / "memory_start_trees.table"


def write(kind: str, target: str, name: str, data: bytes) -> None:
    path = HERE / kind / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


# --- device trees -------------------------------------------------------------

FDT_HEADER_WORDS = 10
OFF_DT_STRUCT, OFF_DT_STRINGS, OFF_MEM_RSVMAP, TOTALSIZE = 2, 3, 4, 1

LOOPING_PROPERTY_TREE = bytes.fromhex(
    "d00dfeed 00000056 00000038 00000054 00000028 00000011 00000010 00000000"
    "00000002 0000001c" + "00" * 16 +
    "00000001 00000000 00000003 fffffff4 00000000 00000002 00000009 7800")
RESERVATIONS_PAST_END_TREE = bytes.fromhex(
    "d00dfeed 00000038 00000038 00000031 00000028 00000011 00000001 00000000"
    "00000001 00000000 0000000000000001 0000000000000001")


def with_bytes_before_block(tree: bytes, offset_word: int, pad: int) -> bytes:
    """The tree with pad zero bytes in front of one block; the header's
    offsets and size follow, so only that block's alignment is off."""
    words = list(struct.unpack_from(">10I", tree))
    at = words[offset_word]
    for word in (OFF_DT_STRUCT, OFF_DT_STRINGS, OFF_MEM_RSVMAP):
        if words[word] >= at:
            words[word] += pad
    words[TOTALSIZE] += pad
    body = tree[4 * FDT_HEADER_WORDS:]
    shifted = body[:at - 4 * FDT_HEADER_WORDS] + bytes(pad) + body[at - 4 * FDT_HEADER_WORDS:]
    return struct.pack(">10I", *words) + shifted


def guess_byte(guess: int) -> bytes:
    """memory_start's placement byte: an aligned tree, this guess."""
    return bytes([(guess >> 27) << 3])


def tree_inputs(dtc: str) -> None:
    board = None
    for name, fields, source in read_cases(TREE_TABLE):
        tree = compile_tree(dtc, name, source)
        board = board or tree
        write("corpus", "memory_start", f"seed-{name}", guess_byte(int(fields["guess"], 0)) + tree)
        write("corpus", "kernel_tree", f"seed-table-{name}", b"\x00" + tree)
        write("corpus", "kernel_tree", f"seed-file-{name}", b"\x01" + tree)

    # What each fault was shown with, and the same fault one block over.
    guess = guess_byte(0x40000000)
    hostile = {
        "property-length-wraps-to-its-own-tag": LOOPING_PROPERTY_TREE,
        "reservations-run-past-the-end": RESERVATIONS_PAST_END_TREE,
        "struct-block-one-byte-off": with_bytes_before_block(board, OFF_DT_STRUCT, 1),
        "reservations-off-8-bytes": with_bytes_before_block(board, OFF_MEM_RSVMAP, 4),
    }
    for name, tree in hostile.items():
        write("reproducers", "memory_start", name, guess + tree)
        write("reproducers", "kernel_tree", f"table-{name}", b"\x00" + tree)
        write("reproducers", "kernel_tree", f"file-{name}", b"\x01" + tree)
    write("corpus", "memory_start", "seed-tree-off-8-bytes", bytes([guess[0] | 4]) + board)


# --- load options -----------------------------------------------------------------

def utf16(text: str, terminated: bool = True) -> bytes:
    return text.encode("utf-16-le") + (b"\0\0" if terminated else b"")


def units(*values: int) -> bytes:
    return struct.pack(f"<{len(values)}H", *values)


COMMAND_LINES = {
    "plain": utf16("root=/dev/vda quiet"),
    "every-option": utf16("nokaslr quiet noinitrd efi=nochunk,novamap,disable_early_pci_dma,"
                          "no_disable_early_pci_dma,debug video=efifb:mode=1 -- quiet"),
    "quoted": utf16('"quiet" a="b c" "a=b c" =x efi= efi'),
    "video": utf16("video=efifb:1024x768-32,auto,list video=efifb:mode=3,800x600-bgr"),
    "files": utf16("initrd=\\a.img dtb=\\board.dtb initrd=b"),
    "line-feed": utf16("quiet\nnoinitrd"),
    "not-terminated": utf16("quiet", terminated=False),
    "odd-byte": utf16("quiet", terminated=False)[:-1],
    "non-ascii": utf16("root=/dev/\u00e9\u20ac \U0001f600 a\u00a0b"),
    "long-words": utf16("abcd " * 206),
    "long-word": utf16("a" * 1100),
}


def command_line_inputs() -> None:
    for name, options in COMMAND_LINES.items():
        write("corpus", "command_line", f"seed-{name}", options)
    lone_high = {
        "lone-high-surrogate-before-nul": units(0xD800, 0),
        "lone-high-surrogate-before-line-feed": units(ord("a"), 0xD800, ord("\n")),
        "lone-high-surrogate-before-the-cut": utf16("a" * 1020, False) + units(0xD800) +
                                              utf16(" bcd"),
    }
    for name, options in lone_high.items():
        write("reproducers", "command_line", name, options)


# --- formats ------------------------------------------------------------------------

def word(value: int) -> bytes:
    return struct.pack("<I", value & 0xFFFFFFFF)


def wide(value: int) -> bytes:
    return struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF)


def narrow_string(text: bytes) -> bytes:
    return bytes([len(text)]) + text


def wide_string(text: bytes) -> bytes:
    return bytes([len(text) // 2]) + text


FORMATS = {
    "loader-message": (255, b"\x013ERROR: Failed to open file: %ls\n",
                       wide_string(utf16("\\EFI\\initrd.img", False))),
    "loader-addresses": (255, b"\x017DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
                         word(0x40000000) + word(0x48000000)),
    "mode-and-mmu": (255, b"\x016Entering in %s mode with MMU %sabled\n",
                     narrow_string(b"SVC") + narrow_string(b"en")),
    "command-line": (8, b"%.*ls", word(7) + wide_string(units(0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00))),
    "numbers": (64, b"%d|%5d|%-5d|%05d|%08.3d|%+d % d",
                word(-42) + word(-42) + word(-42) + word(-42) + word(5) + word(5) + word(5)),
    "stars": (32, b"%*d|%.*d|%-*s|", word(-4) + word(1) + word(-1) + word(0) + word(6) +
              narrow_string(b"ab")),
    "sixty-four-bits": (48, b"%llu %lld %llx %#llo", wide(-1) + wide(-2**63) + wide(2**40) +
                        wide(8)),
    "hex-and-pointers": (40, b"%x %X %#x %#o %o %p %#p", word(255) * 3 + word(8) * 2 +
                         word(0x1234) * 2),
    "characters": (16, b"%c%lc%lc%4lc|%hhd%hu", word(0) + word(0x20AC) + word(0xD800) +
                   word(0xE9) + word(0xFF) + word(0x12345)),
    "null-strings": (32, b"%s|%.5s|%.6s|%ls", bytes([255]) * 4),
    "cut-sequence": (5, b"ab%lsX", wide_string(units(0x20AC))),
    "unknown-directives": (16, b"abc%5%|%f|%lll|%hls", b""),
}


def format_inputs() -> None:
    for name, (size, fmt, arguments) in FORMATS.items():
        write("corpus", "format", f"seed-{name}", bytes([size]) + fmt + b"\0" + arguments)
    # "%.*ls" of 'a' and a high surrogate without a NUL, cut by a precision
    # that leaves no room for the surrogate: the unit after it is not there.
    write("reproducers", "format", "high-surrogate-at-the-precision",
          bytes([16]) + b"%.*ls\0" + word(2) + bytes([2]) + units(0x61, 0xD800))


# --- payloads -----------------------------------------------------------------------

def payload(xz: str, data: bytes, options: list[str]) -> bytes:
    stream = subprocess.run([xz, "--format=xz", *options, "--stdout"], input=data,
                            capture_output=True, check=True).stdout
    return stream + struct.pack("<I", len(data))


def xz_inputs(xz: str) -> None:
    # Real A32 code, as a kernel is: the toolchain's own division routine
    # library is at hand wherever the image builds.
    libgcc = subprocess.run(["arm-none-eabi-gcc", "-print-libgcc-file-name"],
                            capture_output=True, text=True, check=True).stdout.strip()
    code = pathlib.Path(libgcc).read_bytes()[:8192]
    image = ["--check=crc32", "--arm", "--lzma2=preset=9e,dict=64KiB"]
    write("corpus", "xz_unpack", "seed-image-recipe", payload(xz, code, image))
    write("corpus", "xz_unpack", "seed-no-check", payload(xz, code[:1024],
                                                         ["--check=none", "--lzma2=preset=0"]))
    write("corpus", "xz_unpack", "seed-empty", payload(xz, b"", ["--check=crc32"]))
    longer = payload(xz, code[:2048], image)
    write("corpus", "xz_unpack", "seed-size-word-short", longer[:-4] + struct.pack("<I", 2047))


# --- files on the boot volume --------------------------------------------------------

def volume_file(length: int, chunk: int = 0, overstated: int = 0,
                reported: int | None = None) -> bytes:
    flags = 1 if reported is not None else 0
    out = struct.pack("<HBBB", length, flags, chunk, overstated)
    if reported is not None:
        out += struct.pack("<IB", reported & 0xFFFFFFFF, reported >> 32)
    return out


def file_loading_inputs() -> None:
    plain = [volume_file(300), volume_file(5000 % 4097), volume_file(0)]
    cases = {
        "one-initrd": (0, plain, utf16("initrd=a quiet")),
        "three-initrds": (0, plain, utf16("initrd=\\a initrd=/b initrd=c")),
        "dtb": (1, plain, utf16("root=/dev/vda dtb=b")),
        "device-path-text": (2, plain, utf16("initrd=VenMedia(1234)/a")),
        "soft-limit": (4, plain, utf16("initrd=a initrd=b")),
        "chunked-reads": (0, [volume_file(4096, chunk=7)], utf16("initrd=a")),
        "overstated-read": (0, [volume_file(100, overstated=3)], utf16("initrd=a")),
        "reported-huge": (0, [volume_file(10, reported=0xFFFFF000)], utf16("initrd=a")),
        "reported-short": (0, [volume_file(100, reported=10)], utf16("initrd=a")),
        "missing-file": (0, plain, utf16("initrd=z")),
    }
    for name, (setup, files, options) in cases.items():
        write("corpus", "file_loading", f"seed-{name}",
              bytes([setup, len(files)]) + b"".join(files) + options)


# --- TPM event logs -------------------------------------------------------------------

SHA1, SHA256 = (0x0004, 20), (0x000B, 32)


def pcr_event(pcr: int, kind: int, event: bytes) -> bytes:
    return struct.pack("<II", pcr, kind) + bytes(20) + struct.pack("<I", len(event)) + event


def spec_id_header(algorithms) -> bytes:
    event = b"Spec ID Event03\0" + struct.pack("<I", 0) + bytes([0, 2, 0, 1])
    event += struct.pack("<I", len(algorithms))
    event += b"".join(struct.pack("<HH", a, size) for a, size in algorithms) + b"\0"
    return pcr_event(0, 3, event)


def event2(pcr: int, kind: int, algorithms, event: bytes) -> bytes:
    out = struct.pack("<III", pcr, kind, len(algorithms))
    out += b"".join(struct.pack("<H", a) + bytes([a & 0xFF]) * size for a, size in algorithms)
    return out + struct.pack("<I", len(event)) + event


def tpm_input(tcg2: bool, log: bytes, last_entry: int, table: bytes = b"") -> bytes:
    return bytes([1 if tcg2 else 0]) + struct.pack("<HI", len(log), last_entry) + log + table


def tpm_inputs() -> None:
    banks = [SHA1, SHA256]
    header = spec_id_header(banks)
    first = event2(9, 6, banks, b"load options")
    second = event2(9, 6, banks, b"initrd")
    log = header + first + second
    table = struct.pack("<QQ", 1, 2) + first + second
    write("corpus", "tpm_event_log", "seed-tcg2", tpm_input(True, log, len(header) + len(first),
                                                           table))
    write("corpus", "tpm_event_log", "seed-tcg2-empty", tpm_input(True, header, 0))
    write("corpus", "tpm_event_log", "seed-tcg2-header-last", tpm_input(True, header, 0, table))
    legacy = pcr_event(0, 8, b"x" * 16) + pcr_event(9, 6, b"load options")
    write("corpus", "tpm_event_log", "seed-tcg12",
          tpm_input(False, legacy, len(pcr_event(0, 8, b"x" * 16))))


# --- graphics modes -----------------------------------------------------------------------

RGB, BGR, BIT_MASK, BLT_ONLY = 0, 1, 2, 3


def graphics_mode(width: int, height: int, pixel_format: int, masks=(0, 0, 0, 0),
                  scan_line: int = 0, base: int = 0x80000000, answer: int = 36 // 4 << 1) -> bytes:
    info = struct.pack("<IIII4II", 0, width, height, pixel_format, *masks, scan_line or width)
    return info + struct.pack("<Q", base) + bytes([answer])


def graphics_request(kind: int, mode_or_width: int = 0, height: int = 0, pixel_format: int = 0,
                     depth: int = 0) -> bytes:
    return bytes([kind]) + struct.pack("<II", mode_or_width, height) + bytes([pixel_format, depth])


def graphics_inputs() -> None:
    modes = [graphics_mode(800, 600, BGR), graphics_mode(1024, 768, RGB),
             graphics_mode(640, 480, BIT_MASK, (0xF800, 0x7E0, 0x1F, 0)),
             graphics_mode(1920, 1080, BLT_ONLY)]
    both = b"".join(modes)
    cases = {
        "no-request": (graphics_request(0), 0, 0),
        "mode-number": (graphics_request(1, 1), 0, 0),
        "resolution": (graphics_request(2, 1024, 768, 1, 32), 0, 1),
        "resolution-bit-mask": (graphics_request(2, 640, 480, 0, 16), 0, 0),
        "auto": (graphics_request(3), 0, 0),
        "list": (graphics_request(4), 1, 0),
        "mode-out-of-range": (graphics_request(1, 9), 0, 8),
    }
    for name, (request, current, flags) in cases.items():
        write("corpus", "graphics_modes", f"seed-{name}",
              request + bytes([len(modes) - 1, current, flags]) + both)


# --- memory maps ------------------------------------------------------------------------------

DESCRIPTOR_SIZES = [48, 40, 56, 64, 44, 0, 8, 0x100000]


def map_answer(how: int, desc_size: int, descriptors, stale: bool = False) -> bytes:
    flags = how | DESCRIPTOR_SIZES.index(desc_size) << 2 | (0x20 if stale else 0)
    out = bytes([flags, len(descriptors)])
    for kind, start_page, pages, runtime in descriptors:
        out += bytes([kind]) + struct.pack("<IH", start_page, pages) + bytes([runtime])
    return out


def memory_map_inputs() -> None:
    conventional, runtime_code, runtime_data = 7, 5, 6
    board = [(conventional, 0x40000, 0x8000, 0), (runtime_code, 0x7C000, 0x10, 1),
             (runtime_data, 0x7E000, 0x200, 1)]
    honest, claims, too_small, error = 0, 1, 2, 3
    cases = {
        "honest": (0, [map_answer(too_small, 48, board)] + [map_answer(honest, 48, board)] * 4),
        "novamap": (1, [map_answer(honest, 48, board)] * 3),
        "stale-key-once": (0, [map_answer(honest, 48, board)] * 3 +
                           [map_answer(honest, 48, board, stale=True)] +
                           [map_answer(honest, 48, board)] * 2),
        "forty-byte-descriptors": (0, [map_answer(honest, 40, board)] * 4),
        "claims-without-room": (0, [map_answer(too_small, 48, board),
                                    map_answer(claims, 48, board * 5)]),
        "descriptor-size-zero": (0, [map_answer(too_small, 0, board)]),
        "error": (0, [map_answer(error, 48, board)]),
    }
    for name, (options, answers) in cases.items():
        write("corpus", "memory_map", f"seed-{name}", bytes([options]) + b"".join(answers))


# --- random seeds ------------------------------------------------------------------------------

def seed_input(setup: int, probed: int, read: int, previous: int, data: bytes = b"") -> bytes:
    return bytes([setup]) + struct.pack("<HHI", probed, read, previous) + data


def random_seed_inputs() -> None:
    rng, failing, earlier, lying = 1, 2, 4, 8
    variable = bytes(range(64))
    cases = {
        "rng-only": seed_input(rng, 0, 0, 0),
        "variable-only": seed_input(0, 64, 64, 0, variable),
        "rng-and-variable": seed_input(rng, 64, 64, 0, variable),
        "all-three": seed_input(rng | earlier, 64, 64, 32, variable),
        "earlier-too-large": seed_input(rng | earlier, 0, 0, 513),
        "variable-grew": seed_input(0, 16, 64, 0, variable),
        "variable-grew-claiming-success": seed_input(lying, 16, 64, 0, variable),
        "variable-shrank": seed_input(earlier, 64, 8, 16, variable),
        "rng-fails": seed_input(rng | failing, 0, 0, 0),
        "nothing": seed_input(earlier, 0, 0, 16),
    }
    for name, data in cases.items():
        write("corpus", "random_seed", f"seed-{name}", data)


# --- initial RAM disks ------------------------------------------------------------------------

def disk_answer(status: int = 0, size: int | None = None) -> bytes:
    return bytes([status | (4 if size is not None else 0)]) + \
        (struct.pack("<I", size) if size is not None else b"")


def initial_ramdisk_inputs() -> None:
    success, too_small, error = 1, 2, 3
    cases = {
        "honest": (0, 3000, disk_answer(), disk_answer()),
        "noinitrd": (1, 3000, disk_answer(), disk_answer()),
        "empty-disk": (0, 0, disk_answer(), disk_answer()),
        "smaller-when-loaded": (0, 3000, disk_answer(), disk_answer(success, 1000)),
        "larger-when-loaded": (0, 3000, disk_answer(), disk_answer(success, 3001)),
        "first-call-succeeds": (0, 3000, disk_answer(success), disk_answer()),
        "second-call-fails": (0, 3000, disk_answer(), disk_answer(error)),
        "size-of-4-gib": (0, 3000, disk_answer(too_small, 0xFFFFFFFF), disk_answer()),
    }
    for name, (setup, length, first, second) in cases.items():
        write("corpus", "initial_ramdisk", f"seed-{name}",
              bytes([setup]) + struct.pack("<H", length) + first + second)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dtc", default="dtc")
    parser.add_argument("--xz", default="xz")
    args = parser.parse_args()
    tree_inputs(args.dtc)
    command_line_inputs()
    format_inputs()
    xz_inputs(args.xz)
    file_loading_inputs()
    tpm_inputs()
    graphics_inputs()
    memory_map_inputs()
    random_seed_inputs()
    initial_ramdisk_inputs()
    return 0


if __name__ == "__main__":
    sys.exit(main())
