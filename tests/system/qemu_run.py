#!/usr/bin/env python3
"""Boots a Varko image under qemu-system-arm and returns what the test
kernel reported, with a verdict on what the boot should have handed over.

Module interface (the system tests build on these):

    image = ImageInfo.load(IMAGE_FILE, IMAGE_ELF)
    run = Boot(image, machine="virt", cpu="cortex-a15", memory_mib=192,
               loader=LoaderSetup(binary=TEST_LOADER, load_address=0x48008000,
                                  mode="svc"))
    result = boot(run)
    problems = judge(result)        # [] when the kernel got what it should

  Boot             machine, CPU, memory size; loader=None lets QEMU's own
                   loader start the image (-kernel); trace / until name
                   symbols of the image (or "kernel", its first byte) to stop
                   at through QEMU's gdbstub; on_hit(gdb, hit) may inspect or
                   change the guest at each stop and returns False to end.
  LoaderSetup      the test boot loader's job: load address, entry mode
                   (svc sys irq fif abt und usr hyp), mask bits, r1/r2, the
                   debug monitor's answer, pattern fill, HYP registers left
                   dirty, or a direct call of uefi_handoff_entry (Handoff:
                   destination, MMU on or off; in HYP the HYP MMU).
  plan(run)        the road the image should take: memory start, kernel
                   address, early or deferred caches, self-relocation, and
                   the regions it may write (its footprint).
  Result           status (QEMU's exit status, 124 on timeout, None when
                   ended at an `until` symbol), output, kernel / loader
                   facts ("TK key=value" / "TL key=value" lines; "dirty" is
                   a list of ranges), hits (every stop, in order), plan.
  judge(result)    every difference between the facts and the plan.
  routine_at(result, address)  the entry routine (and copy of the image)
                   that holds an address, e.g. a traced return address.

Command line, for a person: qemu_run.py --help. Prints the facts and the
verdict and exits 0 when the boot passed.

The test boot loader's configuration block (testloader/loader_config.h)
is written here; change both together.
"""
from __future__ import annotations

import argparse
import dataclasses
import os
import pathlib
import signal
import struct
import subprocess
import sys
import tempfile
from typing import Callable, Optional

from qemu_gdbstub import CPSR, PC, GdbError, GdbRemote

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "layout"))
from elf_image import ElfError, ElfFile  # noqa: E402  (the layout test's ELF reader)

from fixed_numbers import (EARLY_CACHE_HEADROOM, KERNEL_TEXT_OFFSET,  # noqa: E402
                           MACHINE_TYPE_UEFI, MEMORY_START_GUESS_MASK, PAGE_DIRECTORY_SIZE,
                           PSR_A, PSR_F, PSR_I, PSR_MODE_MASK, PSR_MODES, RELOCATION_ALIGN,
                           RELOCATION_CHUNK, RELOCATION_GAP, SCRATCH_HEAP_SIZE, SCTLR_C, SCTLR_M)

MODES = PSR_MODES

# Where QEMU starts a raw kernel, and where the runner puts the loader's
# configuration block, both from the start of RAM.
QEMU_KERNEL_OFFSET = 0x10000
LOADER_CONFIG_OFFSET = 0x1000
LOADER_CONFIG_MAGIC = 0x43544C56
LOADER_MAX_RANGES = 8
LOADER_CONFIG_SIZE = 60 + 16 * LOADER_MAX_RANGES
LOADER_FLAG_SET_R1, LOADER_FLAG_SET_R2 = 1, 2
LOADER_FLAG_MONITOR_STAYS_IN_USER, LOADER_FLAG_MMU_ON = 4, 8
LOADER_FLAG_DIRTY_HYP = 16
ACTION_ENTER_IMAGE, ACTION_CALL_HANDOFF = 0, 1
# The test kernel's header word at offset 4 (testkernel/kernel_header.h).
TEST_KERNEL_MAGIC = (0x4B545456).to_bytes(4, "little")
# The block listing the filled RAM, below the kernel, and the fill pattern
# (testkernel/ram_pattern.h).
PATTERN_BLOCK_DISTANCE = 0x7000
PATTERN_BLOCK_SIZE = 12 + 32 * 8
PATTERN_KEY = 0xA5C3F00F

QEMU = os.environ.get("VARKO_QEMU", "qemu-system-arm")


@dataclasses.dataclass(frozen=True)
class Machine:
    name: str
    ram_base: int
    default_cpu: str
    machine_type: int          # r1 from QEMU's own loader
    boot_parameters: str       # "fdt" or "atags"
    boot_parameters_size: int  # the room QEMU's tree or list takes

    def boot_parameters_address(self, memory: int) -> int:
        """Where QEMU puts the tree or tagged list for a raw kernel."""
        if self.boot_parameters == "fdt":
            return self.ram_base + min(memory // 2, 128 << 20)
        return self.ram_base + 0x100


MACHINES = {m.name: m for m in (
    Machine("virt", 0x40000000, "cortex-a15", 0xFFFFFFFF, "fdt", 0x100000),
    Machine("vexpress-a9", 0x60000000, "cortex-a9", 2272, "atags", 0x1000),
    Machine("vexpress-a15", 0x80000000, "cortex-a15", 2272, "atags", 0x1000),
    Machine("versatilepb", 0x0, "arm926", 387, "atags", 0x1000),
)}


class RunnerError(Exception):
    """The setup cannot be run as asked (not a failure of the image)."""


@dataclasses.dataclass(frozen=True)
class ImageInfo:
    path: pathlib.Path
    elf: ElfFile
    file_size: int
    decompressed_size: int

    @classmethod
    def load(cls, path, elf) -> ImageInfo:
        path = pathlib.Path(path)
        data = path.read_bytes()
        info = cls(path, ElfFile.read(elf), len(data), 0)
        size_word = info.offset("decompressed_size_word")
        return dataclasses.replace(info, decompressed_size=int.from_bytes(
            data[size_word:size_word + 4], "little"))

    def offset(self, symbol: str) -> int:
        try:
            return self.elf.address(symbol)
        except ElfError as error:
            raise RunnerError(str(error)) from None

    def with_file(self, path) -> ImageInfo:
        """The same link with another file, e.g. a damaged copy."""
        data = pathlib.Path(path).read_bytes()
        size_word = self.offset("decompressed_size_word")
        return dataclasses.replace(self, path=pathlib.Path(path), file_size=len(data),
                                   decompressed_size=int.from_bytes(
                                       data[size_word:size_word + 4], "little"))


@dataclasses.dataclass(frozen=True)
class Handoff:
    destination: int           # r0: the kernel's address
    mmu_on: bool = False       # the loader's flat map, MMU and caches on
    tree_size: int = 0         # r2; 0: the tree's own total size


@dataclasses.dataclass(frozen=True)
class LoaderSetup:
    binary: pathlib.Path
    load_address: int
    mode: str = "svc"
    masks: int = 0                       # I, F, A bits to start with
    monitor_switches: bool = True        # False: the monitor leaves user mode
    r1: Optional[int] = None             # None: what QEMU passed
    r2: Optional[int] = None
    handoff: Optional[Handoff] = None
    fill: bool = True
    memory_start: Optional[int] = None   # expected; None: the image's guess
    dirty_hyp: bool = False              # in HYP: leave the HYP registers dirty first
    blobs: tuple[tuple[pathlib.Path, int], ...] = ()  # more files to place, kept


@dataclasses.dataclass(frozen=True)
class Region:
    name: str
    start: int
    end: int


@dataclasses.dataclass(frozen=True)
class Hit:
    symbol: str
    copy: str                  # "image", "relocated" or "kernel"
    registers: list[int]       # r0-r15, CPSR

    @property
    def pc(self) -> int:
        return self.registers[PC]


@dataclasses.dataclass(frozen=True)
class Boot:
    image: ImageInfo
    machine: str = "virt"
    cpu: Optional[str] = None
    memory_mib: int = 192
    loader: Optional[LoaderSetup] = None
    trace: tuple[str, ...] = ()
    until: tuple[str, ...] = ()
    on_hit: Optional[Callable[[GdbRemote, Hit], bool]] = None
    timeout: float = 60.0
    machine_options: str = ""            # e.g. ",virtualization=on"
    qemu_options: tuple[str, ...] = ()   # more of QEMU's command line, e.g. "-icount"

    @property
    def board(self) -> Machine:
        try:
            return MACHINES[self.machine]
        except KeyError:
            raise RunnerError(f"unknown machine {self.machine}") from None

    @property
    def memory(self) -> int:
        return self.memory_mib << 20


@dataclasses.dataclass(frozen=True)
class Plan:
    load_address: int
    kernel_address: int
    memory_start: int
    handoff: bool
    caches_deferred: bool
    relocates: bool
    relocated_base: Optional[int]      # where the copy's first byte would lie
    kernel_r1: int
    kernel_r2: int
    kernel_tree: str                   # what r2 points at: "fdt" or "atags"
    kernel_mode: int
    kernel_masks: int                  # I, F, A bits; IRQ and FIQ are judged
    regions: list[Region]

    def bases(self) -> dict[str, int]:
        """The places the image's code runs from."""
        bases = {"image": self.load_address}
        if self.relocates:
            bases["relocated"] = self.relocated_base
        return bases


def boot_parameters_kind(run: Boot, address: int) -> str:
    """"fdt" or "atags": what lies at `address`, a file the runner places
    there or else what QEMU passes."""
    for path, blob_address in run.loader.blobs if run.loader else ():
        if blob_address == address:
            start = pathlib.Path(path).read_bytes()[:8]
            return "fdt" if start[:4] == b"\xd0\x0d\xfe\xed" else "atags"
    return run.board.boot_parameters


def plan(run: Boot) -> Plan:
    image, board, setup = run.image, run.board, run.loader
    load = setup.load_address if setup else board.ram_base + QEMU_KERNEL_OFFSET
    size = image.decompressed_size
    tree = board.boot_parameters_address(run.memory)
    r1 = setup.r1 if setup and setup.r1 is not None else board.machine_type
    r2 = setup.r2 if setup and setup.r2 is not None else tree
    tree_kind = boot_parameters_kind(run, r2)
    footprint_end = image.offset("__scratch_heap_end")
    regions = [Region("image", load, load + footprint_end)]
    # Entered in HYP, the image hands the kernel HYP, through an exception
    # that masks IRQ, FIQ and asynchronous aborts.
    hyp = setup is not None and setup.mode == "hyp"
    kernel_mode = MODES["hyp"] if hyp else MODES["svc"]

    if setup and setup.handoff:
        kernel = setup.handoff.destination
        regions += [Region("page directory", kernel - PAGE_DIRECTORY_SIZE, kernel),
                    Region("kernel", kernel, kernel + size)]
        masks = PSR_I | PSR_F | PSR_A if hyp else setup.masks  # else the caller's own
        return Plan(load, kernel, kernel - KERNEL_TEXT_OFFSET, True, not setup.handoff.mmu_on,
                    False, None, MACHINE_TYPE_UEFI, r2, tree_kind, kernel_mode, masks, regions)

    memory_start = (setup.memory_start if setup and setup.memory_start is not None
                    else load & MEMORY_START_GUESS_MASK)
    kernel = memory_start + KERNEL_TEXT_OFFSET
    # The entry's own decisions, from the same numbers: the early-cache
    # bound, then the overlap test with the flag bit in the address.
    decision_pc = load + image.offset("resume_after_relocation")
    bound = load + image.offset("__bss_end") + EARLY_CACHE_HEADROOM
    deferred = decision_pc < kernel < bound
    r4 = kernel | int(deferred)
    # The entry keeps sp 8-byte aligned: at a load address that is not, the
    # stack's top lies one word below boot_stack_top.
    stack_top = (load + image.offset("boot_stack_top")) & ~7
    relocates = not (r4 >= stack_top + SCRATCH_HEAP_SIZE + PAGE_DIRECTORY_SIZE
                     or r4 + size <= load + image.offset("boot_common_tail"))
    relocated_base = None
    regions += [Region("page directory", kernel - PAGE_DIRECTORY_SIZE, kernel),
                Region("kernel", kernel, kernel + size)]
    if relocates:
        destination = (r4 + size + RELOCATION_GAP) & ~(RELOCATION_ALIGN - 1)
        source = (load + image.offset("resume_after_relocation")) & ~(RELOCATION_CHUNK - 1)
        relocated_base = destination - (source - load)
        regions.append(Region("relocated image", destination, relocated_base + footprint_end))
    return Plan(load, kernel, memory_start, False, deferred, relocates, relocated_base,
                r1, r2, tree_kind, kernel_mode, PSR_I | PSR_F, regions)


@dataclasses.dataclass
class Result:
    run: Boot
    plan: Plan
    status: Optional[int]
    output: str
    kernel: dict
    loader: dict
    hits: list[Hit]

    @property
    def dirty(self) -> list[tuple[int, int]]:
        return self.kernel.get("dirty", [])

    def hits_of(self, symbol: str) -> list[Hit]:
        return [h for h in self.hits if h.symbol == symbol]


def parse_facts(output: str, tag: str) -> dict:
    """The "<tag> key=value" lines; values in hex become numbers, ranges
    pairs, and "dirty" is always a list."""
    facts: dict = {"dirty": []}
    for line in output.splitlines():
        prefix, _, fact = line.strip().partition(" ")
        key, sep, value = fact.partition("=")
        if prefix != tag or not sep:
            continue
        if "-0x" in value:
            low, high = value.split("-")
            parsed = (int(low, 16), int(high, 16))
        elif value.startswith("0x"):
            parsed = int(value, 16)
        else:
            parsed = value
        if key == "dirty":
            facts["dirty"].append(parsed)
        else:
            facts[key] = parsed
    return facts


def loader_config_block(run: Boot, the_plan: Plan) -> bytes:
    setup, board = run.loader, run.board
    flags = 0
    if setup.r1 is not None:
        flags |= LOADER_FLAG_SET_R1
    if setup.r2 is not None:
        flags |= LOADER_FLAG_SET_R2
    if not setup.monitor_switches:
        flags |= LOADER_FLAG_MONITOR_STAYS_IN_USER
    handoff = setup.handoff
    if handoff and handoff.mmu_on:
        flags |= LOADER_FLAG_MMU_ON
    if setup.dirty_hyp:
        flags |= LOADER_FLAG_DIRTY_HYP
    ram = (board.ram_base, board.ram_base + run.memory)
    fill = [ram] if setup.fill else []
    keep = [(setup.load_address, setup.load_address + run.image.file_size)]
    keep += [(address, address + pathlib.Path(path).stat().st_size)
             for path, address in setup.blobs]
    if len(keep) > LOADER_MAX_RANGES:
        raise RunnerError("too many files for the loader's keep list")

    def ranges(items):
        padded = list(items) + [(0, 0)] * (LOADER_MAX_RANGES - len(items))
        return struct.pack("<I", len(items)) + b"".join(struct.pack("<II", *r) for r in padded)

    header = struct.pack(
        "<13I", LOADER_CONFIG_MAGIC,
        ACTION_CALL_HANDOFF if handoff else ACTION_ENTER_IMAGE, flags,
        setup.load_address, MODES[setup.mode] | setup.masks,
        setup.r1 or 0, setup.r2 or 0,
        run.image.offset("uefi_handoff_entry") if handoff else 0,
        handoff.destination if handoff else 0, handoff.tree_size if handoff else 0,
        the_plan.kernel_address, *ram)
    block = header + ranges(fill) + ranges(keep)
    assert len(block) == LOADER_CONFIG_SIZE
    return block


def loader_footprint(run: Boot) -> Region:
    """The test boot loader with its page table and stack, where QEMU puts it."""
    end = ElfFile.read(run.loader.binary.with_suffix(".elf")).address("tl_footprint_end")
    start = run.board.ram_base + QEMU_KERNEL_OFFSET
    return Region("test boot loader", start, start + end)


def check_setup(run: Boot, the_plan: Plan) -> None:
    """Refuses setups whose boot would destroy what the test itself needs:
    the loader (its vectors and monitor), its blocks, the boot parameters."""
    if run.loader is None:
        return
    if run.loader.mode == "hyp" and "virtualization=on" not in run.machine_options:
        raise RunnerError("a start in HYP needs machine_options=',virtualization=on'")
    config = run.board.ram_base + LOADER_CONFIG_OFFSET
    pattern = the_plan.kernel_address - PATTERN_BLOCK_DISTANCE
    needed = [loader_footprint(run),
              Region("loader configuration", config, config + LOADER_CONFIG_SIZE)]
    if run.loader.r2 is None:
        tree = run.board.boot_parameters_address(run.memory)
        needed.append(Region("boot parameters", tree, tree + run.board.boot_parameters_size))
    image_file = Region("image file", run.loader.load_address,
                        run.loader.load_address + run.image.file_size)
    # The image may use the RAM under the pattern block (the top of its
    # heap, at the tightest placements): the block's check word shows it.
    conflicts = [(region, other) for region in the_plan.regions + [image_file]
                 for other in needed]
    conflicts.append((image_file, Region("pattern block", pattern, pattern + PATTERN_BLOCK_SIZE)))
    for region, other in conflicts:
        if region.start < other.end and other.start < region.end:
            raise RunnerError(f"{region.name} {region.start:#x}-{region.end:#x} would "
                              f"cover the {other.name} at {other.start:#x}")


def qemu_command(run: Boot, the_plan: Plan, workdir: pathlib.Path,
                 gdb_socket: Optional[str]) -> list[str]:
    board = run.board
    command = ["timeout", "--kill-after=5", str(int(run.timeout)), QEMU,
               "-M", board.name + run.machine_options, "-cpu", run.cpu or board.default_cpu,
               "-m", str(run.memory_mib), "-display", "none", "-monitor", "none",
               "-chardev", "stdio,mux=on,id=c0", "-serial", "chardev:c0",
               "-semihosting-config", "enable=on,target=native,chardev=c0"]
    if run.loader is None:
        command += ["-kernel", str(run.image.path)]
    else:
        setup = run.loader
        config = workdir / "loader_config.bin"
        config.write_bytes(loader_config_block(run, the_plan))
        command += ["-kernel", str(setup.binary)]
        loads = [(config, board.ram_base + LOADER_CONFIG_OFFSET),
                 (run.image.path, setup.load_address), *setup.blobs]
        for path, address in loads:
            command += ["-device", f"loader,file={path},addr={address:#x},force-raw=on"]
    if gdb_socket:
        command += ["-S", "-gdb", f"unix:{gdb_socket},server=on,wait=off"]
    return command + list(run.qemu_options)


def breakpoints(run: Boot, the_plan: Plan) -> dict[int, tuple[str, str]]:
    """Address -> (symbol, copy) for every symbol to stop at, in every copy
    of the image that may run."""
    points = {}
    for symbol in (*run.trace, *run.until):
        if symbol == "kernel":
            points[the_plan.kernel_address] = (symbol, "kernel")
            continue
        for copy, base in the_plan.bases().items():
            points[base + run.image.offset(symbol)] = (symbol, copy)
    return points


def follow(run: Boot, the_plan: Plan, gdb: GdbRemote, hits: list[Hit]) -> bool:
    """Stops at the breakpoints until the guest ends (True) or an `until`
    symbol or on_hit ends the run (False)."""
    points = breakpoints(run, the_plan)
    for address in points:
        gdb.set_breakpoint(address)
    image = run.image.path.read_bytes()
    while gdb.resume():
        registers = gdb.registers()
        symbol, copy = points.get(registers[PC], ("?", "?"))
        if copy in ("image", "relocated"):
            # A copy that overlaps the first one puts each breakpoint of the
            # one on other code of the other: a stop counts only where the
            # symbol's own instructions are.
            # Once the first copy's bytes are gone (the kernel or the copy
            # now lies there) it never runs again: its breakpoint goes, or
            # it would stop whatever code took its place at every pass.
            start = run.image.offset(symbol)
            if gdb.read_memory(registers[PC], 8) != image[start:start + 8]:
                if copy == "image":
                    gdb.remove_breakpoint(registers[PC])
                continue
        if symbol == "kernel":
            # The image itself may start at the kernel's address: the kernel
            # is there only once its header is. It is entered once, and a
            # breakpoint slows all code in its page, so it goes.
            if gdb.read_memory(registers[PC] + 4, 4) != TEST_KERNEL_MAGIC:
                continue
            gdb.remove_breakpoint(registers[PC])
        hit = Hit(symbol, copy, registers)
        hits.append(hit)
        if run.on_hit and not run.on_hit(gdb, hit):
            return False
        if symbol in run.until:
            return False
    return True


def stop(process: subprocess.Popen) -> None:
    """Ends `timeout` and the QEMU under it, if they still run."""
    if process.poll() is not None:
        return
    process.terminate()  # timeout passes it on to QEMU
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def boot(run: Boot) -> Result:
    the_plan = plan(run)
    check_setup(run, the_plan)
    hits: list[Hit] = []
    with tempfile.TemporaryDirectory(prefix="varko-qemu-") as scratch:
        workdir = pathlib.Path(scratch)
        gdb_socket = str(workdir / "gdb") if (run.trace or run.until or run.on_hit) else None
        output_path = workdir / "output"
        env = dict(os.environ, QEMU_AUDIO_DRV="none")
        with open(output_path, "wb") as output:
            # Its own process group, so that stopping it early stops QEMU
            # too, not only `timeout`.
            process = subprocess.Popen(qemu_command(run, the_plan, workdir, gdb_socket),
                                       stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT, env=env,
                                       start_new_session=True)
            try:
                ended = True
                if gdb_socket:
                    with GdbRemote(gdb_socket, timeout=run.timeout,
                                   alive=lambda: process.poll() is None) as gdb:
                        ended = follow(run, the_plan, gdb, hits)
                status = process.wait(timeout=run.timeout + 10) if ended else None
            except GdbError as error:
                stop(process)
                raise RunnerError(f"{error}; QEMU said:\n"
                                  f"{output_path.read_text(errors='replace')}") from None
            finally:
                stop(process)
        text = output_path.read_text(errors="replace")
    return Result(run, the_plan, status, text, parse_facts(text, "TK"), parse_facts(text, "TL"),
                  hits)


def outside(start: int, end: int, regions: list[Region]) -> list[tuple[int, int]]:
    """The parts of [start, end) that no region covers."""
    pieces = [(start, end)]
    for region in regions:
        pieces = [piece for low, high in pieces for piece in
                  ((low, min(high, region.start)), (max(low, region.end), high))
                  if piece[0] < piece[1]]
    return pieces


def judge(result: Result, mmu_off: bool = True) -> list[str]:
    """Every way in which the kernel's report differs from the plan.
    mmu_off=False leaves the MMU and data cache state at entry unjudged."""
    p, k = result.plan, result.kernel
    problems = []
    if result.status is None:
        return [f"the run ended at {result.hits[-1].symbol}, not in the kernel"
                if result.hits else "the run ended before the kernel"]
    if "verdict" not in k:
        problems.append(f"the kernel never reported (QEMU exit status {result.status})")
        if "exception" in result.loader:
            problems.append(f"the loader caught an exception: {result.loader['exception']} "
                            f"at {result.loader.get('exception_lr', 0):#x}")
        return problems
    if result.status != 0 or k["verdict"] != "pass":
        problems.append(f"the kernel's own checks failed (verdict {k['verdict']}, "
                        f"status {result.status})")

    def expect(key, wanted, what=None):
        if k.get(key) != wanted:
            shown = k.get(key)
            shown = f"{shown:#x}" if isinstance(shown, int) else shown
            wanted_text = f"{wanted:#x}" if isinstance(wanted, int) else wanted
            problems.append(f"{what or key} = {shown}, expected {wanted_text}")

    expect("r0", 0)
    expect("r1", p.kernel_r1)
    expect("r2", p.kernel_r2)
    expect("pc", p.kernel_address, "kernel address")
    expect("checksum", "ok")
    expect("tree", p.kernel_tree)
    cpsr = k.get("cpsr", 0)
    if cpsr & PSR_MODE_MASK != p.kernel_mode:
        problems.append(f"kernel entered in mode {cpsr & PSR_MODE_MASK:#x}, "
                        f"expected {p.kernel_mode:#x}")
    if cpsr & (PSR_I | PSR_F) != p.kernel_masks & (PSR_I | PSR_F):
        problems.append(f"kernel entered with CPSR {cpsr:#x}: IRQ/FIQ masks "
                        f"{cpsr & (PSR_I | PSR_F):#x}, expected {p.kernel_masks & (PSR_I | PSR_F):#x}")
    sctlr = k.get("sctlr", 0)
    if mmu_off and sctlr & (SCTLR_M | SCTLR_C):
        problems.append(f"kernel entered with SCTLR {sctlr:#x}: MMU or data cache on")
    filled = result.run.loader is not None and result.run.loader.fill
    expect("pattern", "ok" if filled else "none")
    if filled:
        if k.get("dirty_runs", 0) > len(result.dirty):
            problems.append(f"{k['dirty_runs']} changed runs of RAM, only "
                            f"{len(result.dirty)} listed: cannot judge them all")
        for start, end in result.dirty:
            for low, high in outside(start, end, p.regions):
                problems.append(f"stray write: {low:#x}-{high:#x} changed, "
                                f"outside the image's footprint")
    return problems


def pattern_word(address: int) -> int:
    """What the test boot loader wrote at `address` of the RAM it filled."""
    return address ^ PATTERN_KEY


ENTRY_ROUTINES = ("boot_entry", "boot_common_tail", "uefi_handoff_entry")


def routine_at(result: Result, address: int, names=ENTRY_ROUTINES) -> tuple[str, str]:
    """(copy, name) of the routine among `names` that holds `address`: the
    one that starts closest below it, in whichever copy of the image."""
    best = None
    for copy, base in result.plan.bases().items():
        for name in names:
            start = base + result.run.image.offset(name)
            if start <= address and (best is None or start > best[0]):
                best = (start, copy, name)
    return (best[1], best[2]) if best else ("?", "?")


def describe(result: Result) -> str:
    p = result.plan
    lines = [f"QEMU exit status: {result.status}",
             f"plan: kernel at {p.kernel_address:#x} (memory start {p.memory_start:#x}), "
             f"{'UEFI hand-over' if p.handoff else 'boot-loader road'}, caches "
             f"{'deferred' if p.caches_deferred else 'early'}, "
             f"{'self-relocation to ' + hex(p.relocated_base) if p.relocates else 'no copy'}"]
    lines += [f"  may write {r.name}: {r.start:#x}-{r.end:#x}" for r in p.regions]
    lines += [f"stop at {h.symbol} ({h.copy}) pc={h.pc:#x} lr={h.registers[14]:#x} "
              f"cpsr={h.registers[CPSR]:#x}" for h in result.hits]
    lines.append(result.output.rstrip())
    return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description="Boot a Varko image under QEMU and judge "
                                     "what the test kernel was handed.")
    parser.add_argument("--image", required=True, help="the image file")
    parser.add_argument("--elf", required=True, help="the image's ELF (symbols)")
    parser.add_argument("--machine", default="virt", choices=sorted(MACHINES))
    parser.add_argument("--cpu")
    parser.add_argument("-m", "--memory", type=int, default=192, help="RAM in MiB")
    parser.add_argument("--loader", help="the test boot loader; without it QEMU starts the image")
    parser.add_argument("--load-address", type=lambda v: int(v, 0))
    parser.add_argument("--mode", default="svc", choices=sorted(MODES))
    parser.add_argument("--masks", type=lambda v: int(v, 0), default=0)
    parser.add_argument("--monitor-stays-in-user", action="store_true")
    parser.add_argument("--r1", type=lambda v: int(v, 0))
    parser.add_argument("--r2", type=lambda v: int(v, 0))
    parser.add_argument("--handoff", type=lambda v: int(v, 0), metavar="DESTINATION",
                        help="call uefi_handoff_entry with this kernel address")
    parser.add_argument("--mmu-on", action="store_true", help="hand-over with the MMU on")
    parser.add_argument("--no-fill", action="store_true")
    parser.add_argument("--machine-options", default="", help="e.g. ,virtualization=on")
    parser.add_argument("--trace", action="append", default=[],
                        help="image symbol (or 'kernel') to stop at and show")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    image = ImageInfo.load(args.image, args.elf)
    setup = None
    if args.loader and args.load_address is None:
        parser.error("--loader needs --load-address")
    if args.loader:
        setup = LoaderSetup(
            binary=pathlib.Path(args.loader),
            load_address=args.load_address,
            mode=args.mode, masks=args.masks, monitor_switches=not args.monitor_stays_in_user,
            r1=args.r1, r2=args.r2, fill=not args.no_fill,
            handoff=Handoff(args.handoff, args.mmu_on) if args.handoff is not None else None)
    try:
        result = boot(Boot(image, args.machine, args.cpu, args.memory, setup,
                           trace=tuple(args.trace), timeout=args.timeout,
                           machine_options=args.machine_options))
    except RunnerError as error:
        print(f"cannot run this setup: {error}")
        return 2
    print(describe(result))
    problems = judge(result)
    print("verdict: " + ("pass" if not problems else "FAIL"))
    for problem in problems:
        print("  " + problem)
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
