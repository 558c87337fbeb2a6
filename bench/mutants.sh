#!/bin/sh
# Mutation run, on demand (never part of the suite or CI): applies each small
# fault of bench/mutants.txt, one at a time, to a scratch copy of the tree,
# rebuilds what the fault's tests need there and runs those tests. A fault the
# tests catch is "killed"; one they miss "survived" (unless the list explains
# it as equivalent: no behaviour changes). A fault whose original text is no
# longer in its file is "not applicable", and is reported, not counted.
#   bench/mutants.sh [ID...]        (default: every fault of the list)
# Environment: QV_MUTANTS_DIR (scratch, default build-mutants beside the
# tree), QV_MUTANTS_LIST (default bench/mutants.txt).
#
# The scratch copy is built once in full and the whole native suite is run
# there first (it must pass); then each fault rebuilds incrementally only the
# test programs of its area and runs their cases in parallel: the whole
# suite's build and run per fault would take some three times as long.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
list=${QV_MUTANTS_LIST:-$root/bench/mutants.txt}
scratch=${QV_MUTANTS_DIR:-$root/build-mutants}
src="$scratch/src"
build="$scratch/build"
log="$scratch/results.txt"
mkdir -p "$src" "$build"

# The scratch tree follows the working tree: a file is rewritten only when
# its content differs, so the build stays incremental, and always with a new
# time stamp, so a file left mutated by an interrupted run is rebuilt.
python3 - "$root" "$src" <<'PY'
import os, subprocess, sys
root, src = sys.argv[1], sys.argv[2]
files = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                       check=True, capture_output=True).stdout.decode().split("\0")
for name in filter(None, files):
    source = os.path.join(root, name)
    if not os.path.isfile(source) or os.path.islink(source):
        continue
    target = os.path.join(src, name)
    data = open(source, "rb").read()
    if os.path.exists(target) and open(target, "rb").read() == data:
        continue
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as out:
        out.write(data)
    os.chmod(target, os.stat(source).st_mode & 0o777)
deps = os.path.join(src, ".deps")
if not os.path.exists(deps):
    os.symlink(os.path.join(root, ".deps"), deps)
PY

echo "=== mutants: scratch copy $src, build $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; exit 1; }
started=$(date +%s)
cmake --build "$build" -j 6 >"$scratch/build.log" 2>&1 || { tail -n 40 "$scratch/build.log"; exit 1; }
ctest --test-dir "$build" -j 8 --timeout 300 >"$scratch/baseline.log" 2>&1 ||
    { tail -n 30 "$scratch/baseline.log"; echo "mutants: the suite fails without a fault"; exit 1; }
echo "=== mutants: unmutated build and whole suite passed ($(($(date +%s) - started)) s)"

# One fault: apply, build, test, restore. Prints its result line.
python3 - "$list" "$src" "$build" "$log" "$@" <<'PY'
import os, re, subprocess, sys, time

list_path, src, build, log_path = sys.argv[1:5]
wanted = set(sys.argv[5:])

areas, mutants = {}, []
current = None
for number, line in enumerate(open(list_path, encoding="utf-8"), 1):
    line = line.rstrip("\n")
    if line.startswith("area "):
        name, _, tests = line[5:].partition("=")
        areas[name.strip()] = tests.split()
    elif line.startswith("@ "):
        ident, path, area = line[2:].split()
        current = {"id": ident, "file": path, "area": area, "old": [], "new": [], "equivalent": None, "line": number}
        mutants.append(current)
    elif line.startswith("- ") or line == "-":
        current["old"].append(line[2:])
    elif line.startswith("+ ") or line == "+":
        current["new"].append(line[2:])
    elif line.startswith("= "):
        current["equivalent"] = line[2:]
    elif line.strip() and not line.startswith("#"):
        sys.exit(f"{list_path}:{number}: not a line of the list: {line}")

for m in mutants:
    if m["area"] not in areas:
        sys.exit(f"{list_path}:{m['line']}: no area {m['area']}")
if wanted:
    mutants = [m for m in mutants if m["id"] in wanted]

def run(command, **kw):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw).returncode

results = []
out = open(log_path, "w")
begun = time.time()
for m in mutants:
    path = os.path.join(src, m["file"])
    text = open(path, encoding="utf-8").read()
    old, new = "\n".join(m["old"]), "\n".join(m["new"])
    count = text.count(old) if old else 0
    started = time.time()
    if count != 1:
        result = "not applicable" if count == 0 else "ambiguous"
    else:
        mode = os.stat(path).st_mode
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))
        try:
            tests = areas[m["area"]]
            # Test programs are built targets; the other names are scripted checks.
            targets = [t for t in tests if os.path.exists(os.path.join(build, "tests", t))]
            built = not targets or run(["cmake", "--build", build, "-j", "6", "--target", *targets]) == 0
            if not built:
                result = "does not build"
            else:
                pattern = "^(" + "|".join(re.escape(t) for t in tests) + r")(\.|$)"
                failed = run(["ctest", "--test-dir", build, "-j", "8", "--timeout", "300", "-R", pattern])
                result = "killed" if failed else "survived"
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(path, mode)
    if result == "survived" and m["equivalent"]:
        result = "equivalent"
    line = f"{m['id']:<40} {result:<15} {time.time() - started:5.0f} s  {m['file']}"
    if result == "equivalent":
        line += f"  ({m['equivalent']})"
    print(line, flush=True)
    out.write(line + "\n")
    results.append((m, result))

# The programs the faults touched, rebuilt as they are.
touched = sorted({t for m, _ in results for t in areas[m["area"]] if os.path.exists(os.path.join(build, "tests", t))})
if touched:
    run(["cmake", "--build", build, "-j", "6", "--target", *touched])

counts = {}
for _, r in results:
    counts[r] = counts.get(r, 0) + 1
counted = counts.get("killed", 0) + counts.get("survived", 0)
summary = (f"faults {len(results)}: killed {counts.get('killed', 0)}, survived {counts.get('survived', 0)}, "
           f"equivalent {counts.get('equivalent', 0)}, not applicable {counts.get('not applicable', 0) + counts.get('ambiguous', 0)}, "
           f"does not build {counts.get('does not build', 0)}; "
           f"caught {counts.get('killed', 0)} of {counted} non-equivalent"
           + (f" ({100.0 * counts.get('killed', 0) / counted:.1f} %)" if counted else "")
           + f"; {time.time() - begun:.0f} s")
print(summary)
out.write(summary + "\n")
for m, r in results:
    if r == "survived":
        print(f"  survived: {m['id']} ({m['file']}, list line {m['line']})")
sys.exit(1 if counts.get("survived", 0) else 0)
PY
