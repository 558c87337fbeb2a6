#!/usr/bin/env python3
"""Every exported function has its contract in the host's header.

The contract of a function is the comment block that comes last before its
declaration and holds a "Returns:" line: that block must give all six lines
(Returns, Blocks, Thread, Environment, Touches, Prints; several may share one
line, as "Thread, Environment: ..."), and a function with a result must be
named in the block's Returns part. Every symbol of the export list must be
declared in the header, and every declared function be in the list.

    header_contract_test.py include/qvagent.h include/qvagent.exports
"""
import re
import sys

TAGS = ("Returns", "Blocks", "Thread", "Environment", "Touches", "Prints")
TAG_LIST = re.compile(r"\b((?:%s)(?:, (?:%s))*):" % ("|".join(TAGS), "|".join(TAGS)))
DECLARATION = re.compile(r"^QVAGENT_API\s+(?:extern\s+)?([^;(]*?)\b(\w+)\s*(\(|\[)", re.M)


def exported_names(path):
    names = []
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        mangled = re.match(r"_Z(\d+)(\w+)", line)  # a free function: _Z<length><name><parameters>
        names.append(mangled.group(2)[: int(mangled.group(1))] if mangled else line)
    return names


def contracts_and_declarations(text):
    """(position, block) of each contract block and (position, name, result) of each declaration."""
    blocks = [(m.start(), m.group(0)) for m in re.finditer(r"/\*.*?\*/", text, re.S) if "Returns:" in m.group(0)]
    declarations = [(m.start(), m.group(2), m.group(1).strip()) for m in DECLARATION.finditer(text)]
    return blocks, declarations


def tags_of(block):
    found = set()
    for m in TAG_LIST.finditer(block):
        found.update(t.strip() for t in m.group(1).split(","))
    return found


def returns_part(block):
    after = block[block.index("Returns:"):]
    following = [m.start() for m in TAG_LIST.finditer(after) if m.start() > 0]
    return after[: min(following)] if following else after


def problems(header_path, exports_path):
    text = open(header_path, encoding="utf-8").read()
    blocks, declarations = contracts_and_declarations(text)
    declared = {name: (pos, result) for pos, name, result in declarations}
    exported = exported_names(exports_path)
    found = []
    for name in exported:
        if name not in declared:
            found.append("%s is exported but not declared in the header" % name)
            continue
        pos, result = declared[name]
        governing = [b for p, b in blocks if p < pos]
        if not governing:
            found.append("%s has no contract block before it" % name)
            continue
        block = governing[-1]
        missing = [t for t in TAGS if t not in tags_of(block)]
        if missing:
            found.append("%s: its contract lacks the line(s) %s" % (name, ", ".join(missing)))
        if result != "void" and not re.search(r"\b%s\b" % re.escape(name), returns_part(block)):
            found.append("%s: its contract's Returns part does not name it" % name)
    for name in declared:
        if name not in exported:
            found.append("%s is declared in the header but not in the export list" % name)
    return found, len(exported)


def main():
    found, count = problems(sys.argv[1], sys.argv[2])
    for line in found:
        print("header_contract: " + line)
    if found:
        return 1
    print("header_contract: %d exported symbols, each with its contract" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
