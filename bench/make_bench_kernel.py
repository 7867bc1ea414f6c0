#!/usr/bin/env python3
"""Makes the benchmark's kernel: the test kernel's program (it still checks
what it is handed, its checksum included) followed by a body of real ARM
code of about the size of a real kernel.

A benchmark payload must cost the decoder what a real kernel costs it, and
that depends on how well it compresses. Repeated code compresses far better
than a kernel does, so every code section goes in once only (the toolchains
carry many near-copies of the same library): first the ARM-mode code of the
bare-metal toolchain's libraries, then the code of the ARM Linux cross
toolchain's libraries, then the Thumb code of the bare-metal multilibs.
That is deterministic for one set of toolchains.

usage: make_bench_kernel.py PROGRAM OUTPUT SIZE BARE_METAL_COMPILER LINUX_COMPILER
"""
import hashlib
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "testkernel"))
from make_test_kernel import archive_members, code_sections, library_dirs, make_kernel  # noqa: E402


def linux_library_dirs(compiler: str) -> list[pathlib.Path]:
    """The directories of the C library and of libgcc of the Linux cross
    toolchain."""
    def ask(*args: str) -> pathlib.Path:
        return pathlib.Path(subprocess.run([compiler, *args], capture_output=True, text=True,
                                           check=True).stdout.strip()).resolve()
    return sorted({ask("-print-file-name=libc.so.6").parent, ask("-print-libgcc-file-name").parent})


def objects_in(directory: pathlib.Path, files: str):
    """Every ELF object in the archives and shared objects there, in the
    sorted order of their files."""
    for path in sorted(directory.glob(files)):
        if path.is_symlink() or not path.is_file():
            continue
        data = path.read_bytes()
        if data.startswith(b"!<arch>\n"):
            yield from archive_members(data)
        else:
            yield data


def distinct_code(sources, length: int) -> bytes:
    body = bytearray()
    seen = set()
    for directory, files in sources:
        for obj in objects_in(directory, files):
            for code in code_sections(obj):
                digest = hashlib.sha256(code).digest()
                if digest in seen:
                    continue
                seen.add(digest)
                body += code
                if len(body) >= length:
                    return bytes(body[:length])
    sys.exit(f"make_bench_kernel: only {len(body)} bytes of distinct ARM code found, "
             f"{length} needed")


def main() -> None:
    program_path, output, size_text, bare_metal, linux = sys.argv[1:]
    program = pathlib.Path(program_path).read_bytes()
    size = int(size_text, 0)
    if size % 4 or size <= len(program):
        sys.exit(f"make_bench_kernel: size {size:#x} must be a multiple of 4 "
                 f"and more than the program's {len(program):#x} bytes")
    sources = [(d, "*.a") for d in library_dirs(bare_metal)]
    sources += [(d, "*.[as]*") for d in linux_library_dirs(linux)]
    sources += [(d, "*.a") for d in library_dirs(bare_metal, thumb=True)]
    body = distinct_code(sources, size - len(program))
    pathlib.Path(output).write_bytes(make_kernel(program, body))


if __name__ == "__main__":
    main()
