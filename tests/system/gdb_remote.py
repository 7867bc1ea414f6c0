"""A minimal client of QEMU's gdbstub (GDB remote serial protocol): enough
to stop the guest at chosen addresses and read or write its registers and
memory. QEMU's breakpoints are on addresses, not patched instructions, so
one may be set where code will only be copied later.

    with GdbRemote(socket_path) as gdb:
        gdb.set_breakpoint(address)
        if gdb.resume():             # False: the guest ended instead
        pc = gdb.register(PC)
        data = gdb.read_memory(address, length)
"""
import socket
import time

# Register numbers: r0-r15, then the CPSR. Without a target description
# QEMU answers only the whole-set read ("g"): r0-r15, eight 12-byte FPA
# registers, the FPA status, then the CPSR.
LR = 14
PC = 15
CPSR = 16
_CPSR_OFFSET = 16 * 4 + 8 * 12 + 4


class GdbError(Exception):
    pass


class GdbRemote:
    def __init__(self, path: str, connect_timeout: float = 10.0, timeout: float = 60.0):
        deadline = time.monotonic() + connect_timeout
        while True:
            try:
                self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self._socket.connect(path)
                break
            except OSError:
                self._socket.close()
                if time.monotonic() > deadline:
                    raise GdbError(f"no gdbstub at {path}")
                time.sleep(0.05)
        self._socket.settimeout(timeout)
        self._buffer = b""
        self._breakpoints: set[int] = set()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._socket.close()

    def _read_byte(self) -> int:
        if not self._buffer:
            chunk = self._socket.recv(4096)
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

    def command(self, payload: str) -> str:
        self._send(payload)
        return self._receive()

    def _expect_ok(self, payload: str) -> None:
        reply = self.command(payload)
        if reply != "OK":
            raise GdbError(f"{payload!r}: {reply!r}")

    def set_breakpoint(self, address: int) -> None:
        self._expect_ok(f"Z0,{address:x},4")
        self._breakpoints.add(address)

    def remove_breakpoint(self, address: int) -> None:
        self._expect_ok(f"z0,{address:x},4")
        self._breakpoints.discard(address)

    def resume(self) -> bool:
        """Runs the guest until it stops at a breakpoint (True) or ends
        (False; QEMU's process has the exit status)."""
        # QEMU stops again at once at a breakpoint it stands on: step over
        # it first, as gdb does.
        pc = self.register(PC)
        if pc in self._breakpoints:
            self._expect_ok(f"z0,{pc:x},4")
            if self.command("s")[0] in "WX":
                return False
            self._expect_ok(f"Z0,{pc:x},4")
        try:
            reply = self.command("c")
        except GdbError:  # closed without an exit report
            return False
        if reply[0] in "WX":
            return False
        if reply[0] in "ST":
            return True
        raise GdbError(f"unexpected stop reply {reply!r}")

    def registers(self) -> list[int]:
        """r0-r15 and the CPSR of the stopped guest."""
        data = bytes.fromhex(self.command("g"))
        if len(data) < _CPSR_OFFSET + 4:
            raise GdbError(f"short register set ({len(data)} bytes)")
        words = [int.from_bytes(data[4 * i:4 * i + 4], "little") for i in range(16)]
        return words + [int.from_bytes(data[_CPSR_OFFSET:_CPSR_OFFSET + 4], "little")]

    def register(self, number: int) -> int:
        return self.registers()[number]

    def read_memory(self, address: int, length: int) -> bytes:
        reply = self.command(f"m{address:x},{length:x}")
        if reply.startswith("E"):
            raise GdbError(f"cannot read {length} bytes at {address:#x}")
        return bytes.fromhex(reply)

    def write_memory(self, address: int, data: bytes) -> None:
        self._expect_ok(f"M{address:x},{len(data):x}:{data.hex()}")

    def read_string(self, address: int, limit: int = 256) -> str:
        data = self.read_memory(address, limit)
        return data.split(b"\0", 1)[0].decode("ascii", "replace")
