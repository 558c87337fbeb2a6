#!/usr/bin/env python3
"""What the shared library is made of: the code and data that each part of it
keeps after the linker dropped unused sections, from the link map that the
build writes beside the library; then the size of the library file stripped
as it is installed on the player (with the build's own strip).

    tools/size_breakdown.py BUILD_DIR

A library optimised at its link (QV_LINK_TIME_OPTIMISATION) is one object made
at the link: each of its functions and data (a section of its own) is given
to the part whose object defines that name (in its plain code's symbol
table); unwind tables, merged strings and copies the link made of a function
count as made at the link.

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


MADE_AT_LINK = "made at the link (unwind tables, merged strings, copies)"
# An object that the link-time optimisation made: ".../ccXXXX.ltrans0.ltrans.o".
LTRANS = re.compile(r"\.ltrans\d*\.ltrans\.o$")
# What the optimiser appends to a name it copies or splits: "f.constprop.0", "f.part.0", "f.lto_priv.0".
CLONE_SUFFIX = re.compile(r"\.(constprop|isra|part|lto_priv|cold|localalias)\b.*$")


def tool(build, name, default):
    """The build's own tool (CMAKE_STRIP, CMAKE_READELF), from its cache."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip() or default
    return default


def owners(build):
    """Part of each name that the library's own and third-party objects define."""
    # readelf, not nm: nm shows an object's intermediate code's names, without its local ones.
    readelf = tool(build, "CMAKE_READELF", "readelf")
    owner = {}
    for target in ("qvagent_core", "qv_thirdparty"):
        for folder, _, files in os.walk(os.path.join(build, "CMakeFiles", target + ".dir")):
            for obj in files:
                if not obj.endswith(".o"):
                    continue
                path = os.path.join(folder, obj)
                symbols = subprocess.run([readelf, "-sW", path], capture_output=True, text=True).stdout
                for line in symbols.splitlines():
                    # "Num: Value Size Type Bind Vis Ndx Name": defined ones only.
                    fields = line.split()
                    if len(fields) == 8 and fields[3] in ("FUNC", "OBJECT") and fields[6] != "UND":
                        owner.setdefault(fields[7], part_of(path))
    return owner


# A section of one function or datum: ".text.NAME", ".text.unlikely.NAME", ".data.rel.ro.local.NAME"...
NAMED_SECTION = re.compile(r"^\.(?:text(?:\.unlikely|\.startup|\.hot|\.exit)?|rodata|bss|sdata|sbss|gcc_except_table|"
                           r"data(?:\.rel(?:\.ro)?(?:\.local)?)?)\.(.+)$")


def part_of_section(section, owner):
    """Part of one section of an object made at the link, by the name the section is of."""
    m = NAMED_SECTION.match(section)
    return owner.get(CLONE_SUFFIX.sub("", m.group(1)), MADE_AT_LINK) if m else MADE_AT_LINK


def stripped_size(build):
    """Bytes of libqvagent.so stripped with the strip of the build's toolchain."""
    strip = tool(build, "CMAKE_STRIP", "strip")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "libqvagent.so")
        subprocess.run([strip, "-o", out, os.path.join(build, "libqvagent.so")], check=True)
        return os.path.getsize(out)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: size_breakdown.py BUILD_DIR")
    path = os.path.join(sys.argv[1], "libqvagent.link-map")
    totals = {}
    owner = None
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
                    if LTRANS.search(m.group(3)):
                        owner = owner if owner is not None else owners(sys.argv[1])
                        part = part_of_section(section, owner)
                    else:
                        part = part_of(m.group(3))
                    totals[part] = totals.get(part, 0) + int(m.group(2), 16)
                continue
            single = re.match(r"^\s(\.\S+)\s*$", line)
            pending = single.group(1) if single else None
    whole = sum(totals.values())
    order = [name for name, _ in PARTS] + ["C runtime start-up", MADE_AT_LINK]
    for name in order:
        if name in totals:
            print(f"{totals[name]:>9,}  {100.0 * totals[name] / whole:5.1f}%  {name}")
    print(f"{whole:>9,}  100.0%  in all")
    print(f"{stripped_size(sys.argv[1]):>9,}  stripped libqvagent.so (allocated parts, symbol and relocation tables, "
          "segment padding)")


if __name__ == "__main__":
    main()
