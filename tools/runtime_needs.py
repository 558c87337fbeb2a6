#!/usr/bin/env python3
"""What a built library needs of the system it is loaded on: its NEEDED
entries in order, then the highest GLIBC_, GLIBCXX_, CXXABI_ and GCC_ symbol
versions it asks for, each with the symbols that ask for it.

    tools/runtime_needs.py LIBRARY                 prints the needs
    tools/runtime_needs.py LIBRARY --expect FILE   compares them with FILE

With --expect the needs, without the symbols, must equal FILE line for line
(a new dependency or a higher version is a difference; another symbol of a
version already needed is not); differences are printed and the exit status
is 1. READELF in the environment names the readelf to use.
"""
import os
import re
import subprocess
import sys

FAMILIES = ("GLIBC", "GLIBCXX", "CXXABI", "GCC")
VERSIONED = re.compile(r"\s(\S+?)@(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9.]+)\b")


def readelf(*args):
    tool = os.environ.get("READELF", "readelf")
    return subprocess.run([tool, "-W", *args], check=True, capture_output=True, text=True).stdout


def needs(library):
    lines = [(f"NEEDED {m}", "") for m in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", readelf("-d", library))]
    highest = {}
    for line in readelf("--dyn-syms", library).splitlines():
        fields = line.split()
        # Undefined symbols only: what the library asks of others.
        if len(fields) < 8 or fields[6] != "UND":
            continue
        m = VERSIONED.search(" " + fields[7])
        if not m:
            continue
        symbol, family, version = m.groups()
        key = tuple(int(p) for p in version.split("."))
        best = highest.get(family)
        if best is None or key > best[0]:
            highest[family] = (key, version, {symbol})
        elif key == best[0]:
            best[2].add(symbol)
    for family in FAMILIES:
        if family in highest:
            _, version, symbols = highest[family]
            lines.append((f"{family}_{version}", f"  for {' '.join(sorted(symbols))}"))
    return lines


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and args[1] != "--expect"):
        sys.exit("usage: runtime_needs.py LIBRARY [--expect FILE]")
    shown = needs(args[0])
    if len(args) == 1:
        print("\n".join(need + why for need, why in shown))
        return
    found = [need for need, _ in shown]
    with open(args[2], encoding="utf-8") as f:
        expected = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    if found == expected:
        print(f"{args[0]}: needs as expected in {args[2]}")
        return
    print(f"{args[0]}: needs differ from {args[2]}")
    for line in expected:
        if line not in found:
            print(f"  expected, not found: {line}")
    for line in found:
        if line not in expected:
            print(f"  found, not expected: {line}")
    sys.exit(1)


if __name__ == "__main__":
    main()
