#!/usr/bin/env python3
"""Compiles a table of device trees with dtc into a C++ header.

The table is a text file of cases. Each case starts with a line
    == NAME key=value ...
and its device-tree source follows up to the next case. The keys become
uint32_t fields of the case (numbers in any base Python reads). Comments are
written as in device-tree source, with "//": they may stand anywhere.

usage: compile_tree_table.py TABLE HEADER [--dtc DTC]
"""

import argparse
import re
import subprocess
import sys

CASE = re.compile(r"^== (\w+)((?: \w+=\w+)*)\s*$")


def read_cases(path):
    cases = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            match = CASE.match(line)
            if match:
                fields = dict(item.split("=") for item in match.group(2).split())
                cases.append((match.group(1), fields, []))
            elif cases:
                cases[-1][2].append(line)
            elif line.strip() and not line.startswith("//"):
                sys.exit(f"{path}:{number}: text before the first case")
    if not cases:
        sys.exit(f"{path}: no cases")
    return cases


def compile_tree(dtc, name, source):
    result = subprocess.run([dtc, "-q", "-I", "dts", "-O", "dtb", "-o", "-", "-"],
                            input="".join(source).encode(), capture_output=True)
    if result.returncode != 0:
        sys.exit(f"case {name}: dtc failed:\n{result.stderr.decode()}")
    return result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("table")
    parser.add_argument("header")
    parser.add_argument("--dtc", default="dtc")
    args = parser.parse_args()

    cases = read_cases(args.table)
    keys = sorted(cases[0][1])
    out = ["// Generated from the tree table by compile_tree_table.py: do not edit.",
           "#include <stddef.h>", "#include <stdint.h>", "",
           "struct compiled_tree {", "  const char *name;"]
    out += [f"  uint32_t {key};" for key in keys]
    out += ["  const uint8_t *blob;", "  size_t size;", "};", ""]
    for name, fields, source in cases:
        if sorted(fields) != keys:
            sys.exit(f"case {name}: keys {sorted(fields)}, expected {keys}")
        blob = compile_tree(args.dtc, name, source)
        body = ", ".join(f"0x{byte:02x}" for byte in blob)
        # libfdt reads only trees on 8-byte boundaries.
        out.append(f"alignas(8) const uint8_t tree_{name}[] = {{{body}}};")
    out += ["", "const compiled_tree compiled_trees[] = {"]
    for name, fields, _ in cases:
        values = ", ".join(f"{int(fields[key], 0):#x}u" for key in keys)
        out.append(f'    {{"{name}", {values}, tree_{name}, sizeof tree_{name}}},')
    out.append("};")
    with open(args.header, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
