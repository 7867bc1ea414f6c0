"""A small client for QEMU's gdbstub (the GDB remote serial protocol), so
that tests can stop the guest at an instruction or a memory write and read
its registers, system registers included. Standard library only."""

import os
import re
import socket
import subprocess
import tempfile
import time


class GdbError(Exception):
    pass


def _checksum(payload):
    return sum(payload.encode()) & 0xFF


class GdbRemote:
    """Speaks to the stub on a Unix socket that QEMU serves
    (`-gdb unix:PATH,server=on,wait=off -S`)."""

    def __init__(self, path, timeout=30.0, alive=lambda: True):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                if not alive():
                    raise GdbError("QEMU ended before its gdbstub came up") from None
                if time.monotonic() > deadline:
                    raise GdbError(f"no gdbstub at {path}") from None
                time.sleep(0.05)
        self.sock.settimeout(timeout)
        self.buffer = b""
        self.acks = True
        self.command("qSupported:xmlRegisters=arm")
        # The stub answers single-register reads only to a client that has
        # read the register description, which also names the system ones.
        self.register_numbers = self._read_register_names()
        self.breakpoints = set()

    def close(self):
        self.sock.close()

    # Packets.
    def _send(self, payload):
        self.sock.sendall(f"${payload}#{_checksum(payload):02x}".encode())
        if self.acks:
            if self._read_byte() != b"+":
                raise GdbError(f"stub refused {payload!r}")

    def _read_byte(self):
        while not self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise GdbError("gdbstub closed the connection")
            self.buffer += chunk
        byte, self.buffer = self.buffer[:1], self.buffer[1:]
        return byte

    def _receive(self):
        while self._read_byte() != b"$":
            pass
        payload = bytearray()
        while (byte := self._read_byte()) != b"#":
            payload += byte
        self._read_byte()
        self._read_byte()
        if self.acks:
            self.sock.sendall(b"+")
        return payload.decode()

    def command(self, payload):
        self._send(payload)
        return self._receive()

    def _expect_ok(self, payload):
        reply = self.command(payload)
        if reply != "OK":
            raise GdbError(f"{payload!r}: {reply!r}")

    # Registers, in the stub's numbering: r0-r15 are 0-15, CPSR 25.
    def read_register(self, number):
        reply = self.command(f"p{number:x}")
        if not re.fullmatch(r"([0-9a-f]{2})+", reply):
            raise GdbError(f"register {number}: {reply!r}")
        return int.from_bytes(bytes.fromhex(reply), "little")

    def core_registers(self):
        """r0-r15, from one reply."""
        reply = self.command("g")
        if len(reply) < 128:
            raise GdbError(f"registers: {reply!r}")
        return [int.from_bytes(bytes.fromhex(reply[i:i + 8]), "little") for i in range(0, 128, 8)]

    def write_register(self, number, value):
        self._expect_ok(f"P{number:x}={(value & 0xFFFFFFFF).to_bytes(4, 'little').hex()}")

    def system_register(self, name):
        """Reads a coprocessor register by the name the stub gives it."""
        if name not in self.register_numbers:
            raise GdbError(f"the stub offers no register {name}")
        return self.read_register(self.register_numbers[name])

    def _read_register_names(self):
        names = {}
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

    def _read_feature(self, annex):
        document, offset = "", 0
        while True:
            reply = self.command(f"qXfer:features:read:{annex}:{offset:x},fff")
            if not reply or reply[0] not in "ml":
                raise GdbError(f"{annex}: {reply!r}")
            document += reply[1:]
            offset += len(reply) - 1
            if reply[0] == "l":
                return document

    def read_memory(self, address, size):
        reply = self.command(f"m{address:x},{size:x}")
        if reply.startswith("E"):
            raise GdbError(f"memory at {address:#x}: {reply}")
        return bytes.fromhex(reply)

    def write_memory(self, address, data, chunk=0x400):
        for offset in range(0, len(data), chunk):
            part = data[offset:offset + chunk]
            self._expect_ok(f"M{address + offset:x},{len(part):x}:{part.hex()}")

    def read_words(self, address, count, chunk=0x400):
        data = b"".join(self.read_memory(address + offset, min(chunk, 4 * count - offset))
                        for offset in range(0, 4 * count, chunk))
        return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]

    # Stops. The stub stops again at a breakpoint it is resumed from, so
    # resuming first steps over the one under the pc.
    def break_at(self, address):
        self._expect_ok(f"Z0,{address:x},4")
        self.breakpoints.add(address)

    def clear_break(self, address):
        self._expect_ok(f"z0,{address:x},4")
        self.breakpoints.discard(address)

    def watch_writes(self, address, size=4):
        self._expect_ok(f"Z2,{address:x},{size:x}")

    def clear_watch(self, address, size=4):
        self._expect_ok(f"z2,{address:x},{size:x}")

    def resume(self):
        """Runs to the next stop; returns the stop reply (e.g. T05...)."""
        pc = self.pc()
        if pc in self.breakpoints:
            self._expect_ok(f"z0,{pc:x},4")
            self.step()
            self._expect_ok(f"Z0,{pc:x},4")
        self._send("c")
        return self._receive()

    def step(self):
        self._send("s")
        return self._receive()

    def pc(self):
        return self.read_register(15)

    def kill(self):
        try:
            self._send("k")
        except (GdbError, OSError):
            pass
        self.close()


class PausedQemu:
    """qemu-system-arm with `arguments`, stopped before its first
    instruction, its gdbstub connected as `gdb`. Always run under a time
    limit; `capture` keeps the guest's standard output for finish()."""

    def __init__(self, arguments, limit=120, capture=False):
        self.scratch = tempfile.TemporaryDirectory()
        path = os.path.join(self.scratch.name, "gdb.sock")
        command = ["timeout", str(limit), "qemu-system-arm", *arguments,
                   "-gdb", f"unix:{path},server=on,wait=off", "-S"]
        self.process = subprocess.Popen(
            command, env=dict(os.environ, QEMU_AUDIO_DRV="none"),
            stdout=subprocess.PIPE if capture else subprocess.DEVNULL)
        self.gdb = GdbRemote(path, alive=lambda: self.process.poll() is None)

    def finish(self, limit=120):
        """Detaches and lets the guest run to its end: (exit status, output)."""
        self.gdb.command("D")
        self.gdb.close()
        output, _ = self.process.communicate(timeout=limit)
        self.scratch.cleanup()
        return self.process.returncode, (output or b"").decode(errors="replace")

    def close(self):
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
