"""A client of QEMU's gdbstub (the GDB remote serial protocol), so that
tests can stop the guest at an instruction or a memory write and read or
change its registers, system registers included, and its memory. QEMU's
breakpoints are on addresses, not patched instructions, so one may be set
where code will only be copied later. Standard library only.

    with GdbRemote(socket_path) as gdb:
        gdb.set_breakpoint(address)
        if gdb.resume():             # None: the guest ended instead
            pc = gdb.register(PC)
            data = gdb.read_memory(address, length)

PausedQemu starts qemu-system-arm stopped before its first instruction,
with a GdbRemote connected to it.
"""
import os
import re
import socket
import subprocess
import tempfile
import time
from typing import Callable, Optional

# Indexes into registers(): r0-r15, then the CPSR.
LR = 14
PC = 15
CPSR = 16


class GdbError(Exception):
    pass


class GdbRemote:
    """Speaks to the stub on a Unix socket that QEMU serves
    (`-gdb unix:PATH,server=on,wait=off -S`). `alive` tells whether QEMU
    still runs, so that waiting for the socket ends when QEMU does."""

    def __init__(self, path: str, timeout: float = 60.0,
                 alive: Callable[[], bool] = lambda: True):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self._socket.connect(path)
                break
            except OSError:
                self._socket.close()
                if not alive():
                    raise GdbError("QEMU ended before its gdbstub came up") from None
                if time.monotonic() > deadline:
                    raise GdbError(f"no gdbstub at {path}") from None
                time.sleep(0.05)
        self._socket.settimeout(timeout)
        self._buffer = b""
        self._breakpoints: set[int] = set()
        self._command("qSupported:xmlRegisters=arm")
        # The stub answers single-register reads only to a client that has
        # read the register description, which also names the system ones;
        # from then on the whole-set read holds r0-r15 and the CPSR only.
        self._register_numbers = self._read_register_names()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self) -> None:
        self._socket.close()

    def kill(self) -> None:
        """Ends QEMU, if it still listens, and the connection."""
        try:
            self._send("k")
        except (GdbError, OSError):
            pass
        self.close()

    def detach(self) -> None:
        """Lets the guest run on without the stub and closes the connection."""
        self._command("D")
        self.close()

    # Packets.
    def _read_byte(self) -> int:
        if not self._buffer:
            chunk = self._socket.recv(65536)
            if not chunk:
                raise GdbError("the gdbstub closed the connection")
            self._buffer = chunk
        byte, self._buffer = self._buffer[0], self._buffer[1:]
        return byte

    def _receive(self) -> str:
        while self._read_byte() != ord("$"):
            pass
        payload = bytearray()
        while (byte := self._read_byte()) != ord("#"):
            payload.append(byte)
        self._read_byte()
        self._read_byte()
        try:
            self._socket.sendall(b"+")
        except BrokenPipeError:  # QEMU ends right after its exit report
            pass
        return payload.decode("ascii")

    def _send(self, payload: str) -> None:
        checksum = sum(payload.encode("ascii")) & 0xFF
        self._socket.sendall(f"${payload}#{checksum:02x}".encode("ascii"))
        if self._read_byte() != ord("+"):
            raise GdbError(f"the gdbstub refused {payload!r}")

    def _command(self, payload: str) -> str:
        self._send(payload)
        return self._receive()

    def _expect_ok(self, payload: str) -> None:
        reply = self._command(payload)
        if reply != "OK":
            raise GdbError(f"{payload!r}: {reply!r}")

    # Registers.
    def registers(self) -> list[int]:
        """r0-r15 and the CPSR of the stopped guest."""
        data = bytes.fromhex(self._command("g"))
        if len(data) < 4 * (CPSR + 1):
            raise GdbError(f"short register set ({len(data)} bytes)")
        return [int.from_bytes(data[4 * i:4 * i + 4], "little") for i in range(CPSR + 1)]

    def register(self, index: int) -> int:
        return self.registers()[index]

    def write_register(self, number: int, value: int) -> None:
        """Sets one of r0-r15."""
        self._expect_ok(f"P{number:x}={(value & 0xFFFFFFFF).to_bytes(4, 'little').hex()}")

    def system_register(self, *names: str) -> int:
        """The first of `names` the stub offers, in the secure bank on a
        core with the security extensions (which starts secure)."""
        for name in names:
            for banked in (name + "_S", name):
                if banked in self._register_numbers:
                    return self._read_register(self._register_numbers[banked])
        raise GdbError(f"the gdbstub offers none of {names}")

    def _read_register(self, number: int) -> int:
        reply = self._command(f"p{number:x}")
        if not re.fullmatch(r"([0-9a-f]{2})+", reply):
            raise GdbError(f"register {number}: {reply!r}")
        return int.from_bytes(bytes.fromhex(reply), "little")

    def _read_register_names(self) -> dict[str, int]:
        names: dict[str, int] = {}
        pending, seen = ["target.xml"], set()
        while pending:
            annex = pending.pop()
            seen.add(annex)
            document = self._read_feature(annex)
            pending += [a for a in re.findall(r'href="([^"]+)"', document) if a not in seen]
            for tag in re.findall(r"<reg [^>]*>", document):
                name = re.search(r'name="([^"]+)"', tag)
                number = re.search(r'regnum="(\d+)"', tag)
                if name and number:
                    names.setdefault(name.group(1), int(number.group(1)))
        return names

    def _read_feature(self, annex: str) -> str:
        document, offset = "", 0
        while True:
            reply = self._command(f"qXfer:features:read:{annex}:{offset:x},fff")
            if not reply or reply[0] not in "ml":
                raise GdbError(f"{annex}: {reply!r}")
            document += reply[1:]
            offset += len(reply) - 1
            if reply[0] == "l":
                return document

    # Memory, in packets the stub takes whole.
    def read_memory(self, address: int, length: int, chunk: int = 0x400) -> bytes:
        data = b""
        for offset in range(0, length, chunk):
            part = min(chunk, length - offset)
            reply = self._command(f"m{address + offset:x},{part:x}")
            if reply.startswith("E"):
                raise GdbError(f"cannot read {part} bytes at {address + offset:#x}")
            data += bytes.fromhex(reply)
        return data

    def write_memory(self, address: int, data: bytes, chunk: int = 0x400) -> None:
        for offset in range(0, len(data), chunk):
            part = data[offset:offset + chunk]
            self._expect_ok(f"M{address + offset:x},{len(part):x}:{part.hex()}")

    def read_words(self, address: int, count: int) -> list[int]:
        data = self.read_memory(address, 4 * count)
        return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]

    def read_string(self, address: int, limit: int = 256) -> str:
        data = self.read_memory(address, limit)
        return data.split(b"\0", 1)[0].decode("ascii", "replace")

    # Stops.
    def set_breakpoint(self, address: int) -> None:
        self._expect_ok(f"Z0,{address:x},4")
        self._breakpoints.add(address)

    def remove_breakpoint(self, address: int) -> None:
        self._expect_ok(f"z0,{address:x},4")
        self._breakpoints.discard(address)

    def set_write_watchpoint(self, address: int, size: int = 4) -> None:
        self._expect_ok(f"Z2,{address:x},{size:x}")

    def remove_write_watchpoint(self, address: int, size: int = 4) -> None:
        self._expect_ok(f"z2,{address:x},{size:x}")

    def resume(self) -> Optional[str]:
        """Runs the guest to its next stop and returns the stop reply
        (e.g. T05...), or None when the guest ended instead (QEMU's
        process has the exit status)."""
        # QEMU stops again at once at a breakpoint it stands on: step over
        # it first, as gdb does.
        pc = self.register(PC)
        if pc in self._breakpoints:
            self._expect_ok(f"z0,{pc:x},4")
            if self._command("s")[0] in "WX":
                return None
            self._expect_ok(f"Z0,{pc:x},4")
        try:
            reply = self._command("c")
        except GdbError:  # closed without an exit report
            return None
        if reply[0] in "WX":
            return None
        if reply[0] in "ST":
            return reply
        raise GdbError(f"unexpected stop reply {reply!r}")


class PausedQemu:
    """qemu-system-arm with `arguments`, stopped before its first
    instruction, its gdbstub connected as `gdb`. Always run under a time
    limit; `capture` keeps the guest's standard output for finish()."""

    def __init__(self, arguments: list[str], limit: int = 120, capture: bool = False):
        self.scratch = tempfile.TemporaryDirectory()
        path = os.path.join(self.scratch.name, "gdb.sock")
        command = ["timeout", str(limit), "qemu-system-arm", *arguments,
                   "-gdb", f"unix:{path},server=on,wait=off", "-S"]
        self.process = subprocess.Popen(
            command, env=dict(os.environ, QEMU_AUDIO_DRV="none"),
            stdout=subprocess.PIPE if capture else subprocess.DEVNULL)
        self.gdb = GdbRemote(path, timeout=30.0, alive=lambda: self.process.poll() is None)

    def finish(self, limit: int = 120) -> tuple[int, str]:
        """Detaches and lets the guest run to its end: (exit status, output)."""
        self.gdb.detach()
        output, _ = self.process.communicate(timeout=limit)
        self.scratch.cleanup()
        return self.process.returncode, (output or b"").decode(errors="replace")

    def close(self) -> None:
        if self.process.poll() is None:
            self.gdb.kill()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        self.scratch.cleanup()
