#!/usr/bin/env python3
"""Prints the test cases of system-test modules, one a line: the CTest name
after "system." (the module's topic, then the case: test_hyp's
HypTest.test_load_at_odd_multiple_of_32 is hyp.load_at_odd_multiple_of_32)
and the unittest name that runs it. The build registers one CTest test a
line, so that `ctest -j` runs the cases in parallel.

usage: list_cases.py MODULE...
"""
import sys
import unittest


def cases(module_name: str) -> list[tuple[str, str]]:
    topic = module_name.removeprefix("test_")
    suite = unittest.defaultTestLoader.loadTestsFromName(module_name)
    found = {}
    stack = [suite]
    while stack:
        item = stack.pop()
        if isinstance(item, unittest.TestSuite):
            stack.extend(item)
            continue
        identifier = item.id()
        name = f"{topic}.{identifier.rsplit('.', 1)[1].removeprefix('test_')}"
        if name in found:
            raise SystemExit(f"{module_name}: two cases named {name}")
        found[name] = identifier
    if not found:
        raise SystemExit(f"{module_name}: no test cases")
    return sorted(found.items())


def main() -> int:
    for module_name in sys.argv[1:]:
        for name, identifier in cases(module_name):
            print(name, identifier)
    return 0


if __name__ == "__main__":
    sys.exit(main())
