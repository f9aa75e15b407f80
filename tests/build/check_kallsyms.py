#!/usr/bin/env python3
"""The image's own symbol table against nm: the table lists exactly the code symbols nm shows
in the image's text (but assembler-local .L labels), at nm's addresses with nm's letters, under
the names the code gives them (nm's demangled name without anonymous namespace, parameters,
template arguments or return type), and resolves addresses in a sample of functions (start and
middle) to the symbol nm puts there, with offset and size.

usage: check_kallsyms.py KALLSYMS_TOOL IMAGE"""
import re
import subprocess
import sys

MAX_NAME = 127  # longer names are cut in the table


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


CLONE = re.compile(r" \[clone (\.[^\]]+)\]")


def code_name(mangled, demangled):
    """The name as the code writes it, from nm's demangled text ("(anonymous namespace)::
    f(int) [clone .cold]" is "f.cold")."""
    if not mangled.startswith("_Z") or demangled == mangled:
        return mangled
    suffix = "".join(CLONE.findall(demangled))
    name = CLONE.sub("", demangled).replace("(anonymous namespace)::", "")
    # The parameters of a function that is not a scope of the name (nor a lambda's) end it.
    depth = braces = 0
    for i, c in enumerate(name):
        depth += (c in "(<") - (c in ")>")
        braces += (c == "{") - (c == "}")
        if c == ")" and depth == braces == 0 and not name.startswith("::", i + 1):
            name = name[:i + 1]
            break
    while True:
        shorter = re.sub(r"\([^()]*\)|<[^<>]*>", "", name)
        if shorter == name:
            break
        name = shorter
    # A template function's return type stands before its name.
    return re.split(r" (?![^{]*})", name)[-1] + suffix


def main():
    tool, image = sys.argv[1:3]
    syms = []
    plain = run("nm", "-p", image).splitlines()
    demangled = run("nm", "-p", "-C", image).splitlines()
    for line, readable in zip(plain, demangled):
        f = line.split()
        if len(f) == 3:
            syms.append((int(f[0], 16), f[1], code_name(f[2], readable.split(" ", 2)[2])))
    syms.sort(key=lambda s: s[0])
    at = {name: addr for addr, _, name in syms}
    core = (at["_stext"], at["_etext"])
    init = (at["_sinittext"], at["_einittext"])

    def text_range(a):
        for lo, hi in (core, init):
            if lo <= a <= hi:
                return hi
        return None

    # The table holds what lies in the text ranges (both ends included), so a data symbol
    # placed right at a range's end is in it; numbers and debug symbols are not.
    # Assembler-local labels are left out: they would hide the function around them.
    code = [(a, t, n[:MAX_NAME]) for a, t, n in syms
            if t not in "aANnU-?" and text_range(a) and not n.startswith(".L")]

    table = []
    for line in run(tool, "--decode", image).splitlines():
        a, t, n = line.split(" ", 2)
        table.append((int(a, 16), t, n))

    errors = []
    if sorted(table) != sorted(code):
        missing = sorted(set(code) - set(table))[:5]
        extra = sorted(set(table) - set(code))[:5]
        errors.append(f"table and nm differ: {len(table)} vs {len(code)} symbols; "
                      f"missing {missing}, extra {extra}")
    # File-local functions that oops traces and "initcall_debug" show.
    names = {n for _, _, n in table}
    for name in ("spawn_ksoftirqd", "run_init_process", "kernel_init"):
        if name not in names:
            errors.append(f"{name} is not in the table")
    if [a for a, _, _ in table] != sorted(a for a, _, _ in table):
        errors.append("table addresses are not ascending")

    # Every distinct start in a spread of about 80, plus some well-known functions.
    starts = sorted({a for a, _, _ in code})
    names_at = {}
    for a, _, n in code:
        names_at.setdefault(a, set()).add(n)
    sample = set(starts[:: max(1, len(starts) // 80)]) | {starts[-1]}
    for name in ("start_kernel", "printk", "vsnprintf", "kallsyms_lookup", "panic"):
        if name in at:
            sample.add(at[name])
    sample = sorted(sample)

    queries, expect = [], {}
    for s in sample:
        i = starts.index(s)
        end = starts[i + 1] if i + 1 < len(starts) else text_range(s)
        for q in {s, s + (end - s) // 2}:
            queries.append(q)
            expect[q] = (s, end)
    for line in run(tool, "--lookup", image, *(f"{q:x}" for q in queries)).splitlines():
        q, result = line.split(" ", 1)
        q = int(q, 16)
        if not text_range(q):
            # Past _etext, before the init text (the middle of the span after _etext when the
            # sample takes it): no symbol holds such an address.
            if result != "-":
                errors.append(f"{q:08x}: table says {result}, outside the text")
            continue
        s, end = expect[q]
        want = f"+{q - s:#x}/{end - s:#x}"
        name, _, rest = result.partition("+")
        if name not in names_at[s] or "+" + rest != want:
            errors.append(f"{q:08x}: table says {result}, nm says one of "
                          f"{sorted(names_at[s])}{want}")

    for e in errors[:12]:
        print("check_kallsyms:", e)
    if len(errors) > 12:
        print(f"check_kallsyms: ... and {len(errors) - 12} more")
    if not errors:
        print(f"check_kallsyms: {len(table)} symbols match nm; {len(queries)} addresses resolve")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
