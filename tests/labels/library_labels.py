#!/usr/bin/env python3
"""Writes the CTest labels of a host test: the kernel library (top folder: mm, net, fs ...)
whose names the test's own objects call the most, found from the program's link map.

    library_labels.py --map PROGRAM.map --libc LIBC --test NAME --out FILE [--label L ...] OBJECT...

OBJECT: the program's own objects (those of files outside its folder, such as a shared fake,
are passed too and left out here). Names the C library also defines (memcpy, strlen ...) say
nothing of the subject and are not counted. The output is CMake code that CTest includes."""
import argparse
import collections
import re
import subprocess
import sys

# An input section's line of an lld map: addresses, size, alignment, then file:(section).
MAP_INPUT = re.compile(r'^\s*(?:[0-9a-f]+\s+){4}(\S+?)(?:\(([^()]*)\))?:\(')
# A symbol's line under its section: addresses, size, alignment, then the name alone.
MAP_SYMBOL = re.compile(r'^\s*(?:[0-9a-f]+\s+){4}\s*([^\s:()]+)$')
# A kernel folder's library: libkern_<top folder>[_<sub folders>].a
LIBRARY = re.compile(r'(?:^|/)libkern_([a-z0-9]+)[^/]*\.a$')


def defining_library(map_path):
    """Each symbol the map shows -> the top folder of the kernel library that defines it."""
    owner, library = {}, None
    with open(map_path, errors="replace") as f:
        for line in f:
            m = MAP_INPUT.match(line)
            if m:
                lib = LIBRARY.search(m.group(1))
                library = lib.group(1) if lib else None
                continue
            m = MAP_SYMBOL.match(line)
            if m and library:
                owner.setdefault(m.group(1), library)
    return owner


def defined_names(shared_library):
    out = subprocess.run(["nm", "-D", "--defined-only", "--format=just-symbols", shared_library],
                         capture_output=True, text=True, check=True).stdout
    return {n.split("@")[0] for n in out.split()}


def called_names(objects):
    names = set()
    for o in objects:
        out = subprocess.run(["nm", "-u", "--format=just-symbols", o], capture_output=True,
                             text=True, check=True).stdout
        names.update(out.split())
    return names


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--map", required=True)
    p.add_argument("--libc", required=True)
    p.add_argument("--test", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--label", action="append", default=[])
    p.add_argument("objects", nargs="*")
    args = p.parse_args()
    own = [o for o in args.objects if "/__/" not in o]
    owner = defining_library(args.map)
    libc = defined_names(args.libc)
    counts = collections.Counter(owner[n] for n in called_names(own) - libc if n in owner)
    labels = list(args.label)
    if counts:
        top = max(counts.values())
        labels += sorted(lib for lib, n in counts.items() if n == top)
    text = f'set_tests_properties([[{args.test}]] PROPERTIES LABELS "{";".join(labels)}")\n'
    try:
        with open(args.out) as f:
            if f.read() == text:
                return 0
    except FileNotFoundError:
        pass
    with open(args.out, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
