#!/usr/bin/env python3
"""What the shared library is made of: the code and data that each part of it
keeps after the linker dropped unused sections, from the link map that the
build writes beside the library; then the size of the library file stripped
as it is installed on the player (with the build's own strip).

    tools/size_breakdown.py BUILD_DIR

Parts: the serialisers and stubs generated from the service definition, the
gSOAP runtime, TinyXML, the library's own code, the C++ runtime and libgcc
when they are linked in, and the C runtime's start-up pieces. Sizes are of allocated sections (code, read-only data, data,
unwind tables); symbol tables and the dynamic linking tables are not counted.
"""
import os
import re
import subprocess
import sys
import tempfile

PARTS = [
    ("generated serialisers and stubs", re.compile(r"/generated/soap[A-Za-z]*\.cpp\.o$")),
    ("gSOAP runtime (stdsoap2)", re.compile(r"stdsoap2\.cpp\.o$")),
    ("TinyXML", re.compile(r"/tinyxml/[a-z]+\.cpp\.o$")),
    ("qvagent's own code", re.compile(r"qvagent_core\.dir/")),
    # Only when the C++ runtime is linked in (QV_STATIC_CXX_RUNTIME).
    ("C++ runtime (libstdc++, linked in)", re.compile(r"lib(stdc|supc)\+\+\.a\(")),
    ("libgcc (linked in)", re.compile(r"libgcc(_eh)?\.a\(")),
]
COUNTED = (".text", ".rodata", ".data", ".bss", ".eh_frame", ".gcc_except_table", ".sdata", ".sbss",
           ".data.rel.ro", ".init_array", ".fini_array")
# One input section: " .text.name  0xADDR  0xSIZE  object" (the name may be on a line of its own).
ENTRY = re.compile(r"^\s(\.\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+\.o)\)?\s*$")


def part_of(obj):
    for name, pattern in PARTS:
        if pattern.search(obj):
            return name
    return "C runtime start-up"


def stripped_size(build):
    """Bytes of libqvagent.so stripped with the strip of the build's toolchain."""
    strip = "strip"
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
        for line in cache:
            if line.startswith("CMAKE_STRIP:"):
                strip = line.split("=", 1)[1].strip() or strip
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "libqvagent.so")
        subprocess.run([strip, "-o", out, os.path.join(build, "libqvagent.so")], check=True)
        return os.path.getsize(out)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: size_breakdown.py BUILD_DIR")
    path = os.path.join(sys.argv[1], "libqvagent.link-map")
    totals = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        in_map = False
        pending = None
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_map = True
                continue
            if not in_map:
                continue
            m = ENTRY.match(line)
            if m:
                section = m.group(1) or pending
                pending = None
                if section and section.startswith(COUNTED):
                    part = part_of(m.group(3))
                    totals[part] = totals.get(part, 0) + int(m.group(2), 16)
                continue
            single = re.match(r"^\s(\.\S+)\s*$", line)
            pending = single.group(1) if single else None
    whole = sum(totals.values())
    order = [name for name, _ in PARTS] + ["C runtime start-up"]
    for name in order:
        if name in totals:
            print(f"{totals[name]:>9,}  {100.0 * totals[name] / whole:5.1f}%  {name}")
    print(f"{whole:>9,}  100.0%  in all")
    print(f"{stripped_size(sys.argv[1]):>9,}  stripped libqvagent.so (allocated parts, symbol and relocation tables, "
          "segment padding)")


if __name__ == "__main__":
    main()
