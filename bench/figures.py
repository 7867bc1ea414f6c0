"""The benchmark's figures, computed from the measured boots and the built
files, and written out two ways: a short table for people and one
"BENCH key=value" line per figure for programs."""
from __future__ import annotations

import dataclasses
import pathlib
from typing import Optional

from instruction_profile import Program, attribute
from measured_boots import Measured

# The phases of every measured boot (measured_boots.py).
BEFORE_DECODER, DECODER, AFTER_DECODER = 0, 1, 2

# The reference build's bytes that are not payload: the file up to the
# payload, and from the end of the XZ stream to the end of the file.
REFERENCE_BEFORE_PAYLOAD = 0xE2D8
REFERENCE_AFTER_PAYLOAD = 0xE90

# Where the instructions outside the decoder go, in the order shown.
RELOCATION = "overlap test and self-relocation"
CRC_TABLE = "CRC-32 table"
CACHES = "cache and MMU work"
ENTRY = "entry path, GOT fix-up, BSS clear"
MEMORY_START = "memory-start check (device tree)"
GLUE = "unpacker glue and messages"
SUPPORT = "string and division routines"
UEFI_LOADER = "UEFI loader, with the libraries it calls"
FIRMWARE = "firmware, in its calls and interrupts"
NOT_IMAGE = "code outside the image"
CATEGORY_ORDER = [RELOCATION, CRC_TABLE, CACHES, ENTRY, MEMORY_START, GLUE, SUPPORT,
                  UEFI_LOADER, FIRMWARE, NOT_IMAGE]


def category(program: Program, address: int, under_firmware: bool) -> str:
    """What the code at a link address of the image is for. The device-tree
    library, the tree's own checks and the string routines serve the
    memory-start check on the boot-loader road and the UEFI loader under
    firmware."""
    piece = program.piece(address)
    if piece is None:
        return "code outside every object"
    if piece.source == "boot_entry.S" and (
            program.address("resume_after_relocation") <= address
            < program.address("stuck_in_user_mode")):
        return RELOCATION
    tree_code = piece.source.startswith("fdt") or piece.source == "tree_check.cpp"
    libraries = tree_code or piece.source in ("string.cpp", "division.cpp")
    if piece.directory == "uefi" or (under_firmware and libraries):
        return UEFI_LOADER
    if "cache" in piece.source:
        return CACHES
    if piece.source in ("header.S", "boot_entry.S", "hyp_stub.S"):
        return ENTRY
    if piece.source == "crc32.cpp":
        return CRC_TABLE
    if piece.source.startswith("memory_start") or tree_code:
        return MEMORY_START
    if piece.source in ("unpack_payload.cpp", "xz_unpack.cpp", "halt.cpp"):
        return GLUE
    if piece.source in ("string.cpp", "division.cpp"):
        return SUPPORT
    return f"{piece.directory}/{piece.source}"


@dataclasses.dataclass(frozen=True)
class Road:
    name: str
    key: str                   # of its machine-readable lines
    total: int                 # first instruction of the image to the kernel's
    decoder: int               # between the decoder's first instruction and its return
    outside: dict[str, int]    # the rest, by category

    def share_outside(self, firmware_apart: bool = False) -> float:
        outside = sum(self.outside.values())
        total = self.total
        if firmware_apart:
            outside -= self.outside.get(FIRMWARE, 0)
            total -= self.outside.get(FIRMWARE, 0)
        return outside / total


def road(name: str, key: str, measured: Measured, program: Program, image_size: int,
         under_firmware: bool) -> Road:
    """The figures of one road. Under firmware, the instructions outside the
    image are the firmware's; on the boot-loader road there should be none."""
    phases = measured.profile.phases
    elsewhere = FIRMWARE if under_firmware else NOT_IMAGE
    outside: dict[str, int] = {}
    for phase in (BEFORE_DECODER, AFTER_DECODER):
        own, rest = attribute(phases[phase], program, measured.bases, image_size)
        for address, count in own.items():
            kind = category(program, address, under_firmware)
            outside[kind] = outside.get(kind, 0) + count
        if rest:
            outside[elsewhere] = outside.get(elsewhere, 0) + rest
    decoder, rest = attribute(phases[DECODER], program, measured.bases, image_size)
    if rest:
        outside[elsewhere] = outside.get(elsewhere, 0) + rest
    decoder_total = sum(decoder.values())
    return Road(name, key, decoder_total + sum(outside.values()), decoder_total, outside)


def heap_high_water(measured: Measured) -> int:
    """How far into the scratch heap the boot wrote: the end of the last
    changed run of the pattern-filled RAM that lies in it."""
    start, end = measured.heap
    tops = [min(high, end) for low, high in measured.dirty if low < end and start < high]
    return max(tops, default=start) - start


@dataclasses.dataclass(frozen=True)
class ImageBytes:
    before: int       # the file up to the XZ stream
    after: int        # from the end of the stream to the end of the file
    padding: int      # of `after`: the alignment of .text's end

    @property
    def total(self) -> int:
        return self.before + self.after


def image_bytes(program: Program, image_file: pathlib.Path) -> ImageBytes:
    size = image_file.stat().st_size
    stream_end = program.address("decompressed_size_word")
    return ImageBytes(program.address("kernel_payload"), size - stream_end,
                      program.address("__data_start") - program.address("kernel_payload_end"))


@dataclasses.dataclass(frozen=True)
class Figures:
    unpacked: int
    compressed: int
    reference: int
    reference_heap: int
    roads: list[Road]
    uefi_unavailable: Optional[str]   # why the UEFI road has no figures
    heap_used: int
    heap_size: int
    image: ImageBytes
    setup: list[str]                  # how the boots were run, for people


def per_byte(count: int, figures: Figures) -> float:
    return count / figures.unpacked


def table(figures: Figures) -> str:
    f = figures
    name_width = 44

    def row(name: str, count: int, ratio: bool = True) -> str:
        text = f"{name:{name_width}}{count:>15,}{per_byte(count, f):>10.2f}"
        return text + (f"{count / f.reference:>15.4f}" if ratio else "")

    lines = [f"Payload: {f.unpacked:,} bytes of real ARM code, {f.compressed:,} compressed "
             f"({f.compressed / f.unpacked:.1%})",
             "  (A32 and Thumb code of the toolchains' libraries, each section once)",
             *f.setup,
             "",
             f"{'':{name_width}}{'instructions':>15}{'per byte':>10}{'vs. reference':>15}",
             row("reference: the decoder alone", f.reference)]
    for r in f.roads:
        lines.append(row(r.name, r.total))
        firmware = r.outside.get(FIRMWARE)
        if firmware is not None:
            lines.append(row("  own code", r.total - firmware))
            lines.append(row("  firmware, in its calls and interrupts", firmware, ratio=False))
    if f.uefi_unavailable:
        lines += [f"{'UEFI road':{name_width}}{'not available':>15}",
                  f"  ({f.uefi_unavailable})"]
    lines += ["", f"{'Outside the decoder':{name_width}}{'instructions':>15}  share"]
    for r in f.roads:
        firmware_apart = FIRMWARE in r.outside
        outside = sum(r.outside.values()) - r.outside.get(FIRMWARE, 0)
        lines.append(f"{r.name:{name_width}}{outside:>15,}  {r.share_outside(firmware_apart):.3%}"
                     f" of {'its own code' if firmware_apart else 'the boot'}")
        for kind in ordered(r.outside):
            if kind != FIRMWARE:
                lines.append(f"  {kind:{name_width - 2}}{r.outside[kind]:>15,}")
    reference_bytes = REFERENCE_BEFORE_PAYLOAD + REFERENCE_AFTER_PAYLOAD
    lines += ["",
              f"Image bytes that are not payload: {f.image.total:,} ({f.image.before:#x} before "
              f"the payload,",
              f"  {f.image.after:#x} after it, {f.image.padding:#x} of that alignment); "
              f"reference build {reference_bytes:,}",
              f"Scratch heap: {f.heap_used:,} of {f.heap_size:,} bytes written during the boot "
              f"({f.heap_used / f.heap_size:.1%});",
              f"  the decoder asks for {f.reference_heap:,}"]
    return "\n".join(lines)


def ordered(outside: dict[str, int]) -> list[str]:
    known = [k for k in CATEGORY_ORDER if k in outside]
    return known + sorted(k for k in outside if k not in CATEGORY_ORDER)


def machine_lines(figures: Figures) -> list[str]:
    f = figures
    values = [("payload.unpacked_bytes", f.unpacked), ("payload.compressed_bytes", f.compressed),
              ("reference.instructions", f.reference),
              ("reference.per_byte", f"{per_byte(f.reference, f):.4f}")]
    for r in f.roads:
        values += [(f"{r.key}.instructions", r.total),
                   (f"{r.key}.per_byte", f"{per_byte(r.total, f):.4f}"),
                   (f"{r.key}.ratio_to_reference", f"{r.total / f.reference:.6f}"),
                   (f"{r.key}.decoder_instructions", r.decoder)]
        firmware = r.outside.get(FIRMWARE)
        if firmware is not None:
            values += [(f"{r.key}.own_instructions", r.total - firmware),
                       (f"{r.key}.firmware_instructions", firmware),
                       (f"{r.key}.own_ratio_to_reference",
                        f"{(r.total - firmware) / f.reference:.6f}")]
        values.append((f"{r.key}.outside_decoder_share",
                       f"{r.share_outside(firmware is not None):.6f}"))
        for kind in ordered(r.outside):
            if kind != FIRMWARE:
                values.append((f"{r.key}.outside_decoder.{key_of(kind)}", r.outside[kind]))
    if f.uefi_unavailable:
        values.append(("uefi.available", "no"))
    values += [("image.non_payload_bytes", f.image.total),
               ("image.before_payload_bytes", f.image.before),
               ("image.after_payload_bytes", f.image.after),
               ("image.alignment_padding_bytes", f.image.padding),
               ("image.reference_non_payload_bytes",
                REFERENCE_BEFORE_PAYLOAD + REFERENCE_AFTER_PAYLOAD),
               ("heap.high_water_bytes", f.heap_used), ("heap.size_bytes", f.heap_size),
               ("heap.decoder_request_bytes", f.reference_heap)]
    return [f"BENCH {key}={value}" for key, value in values]


def key_of(kind: str) -> str:
    words = "".join(c if c.isalnum() else " " for c in kind.lower()).split()
    return "_".join(words)
