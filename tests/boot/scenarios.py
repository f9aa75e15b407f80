#!/usr/bin/env python3
"""Turns the boot scenarios of scenarios.txt into CMake code: one add_test per "test" block of
the chosen group, with the block's lines as run_boot_test.py's arguments, in their order.

    scenarios.py --data scenarios.txt --group boot --out scenarios_boot.cmake
                 [--define NAME=VALUE ...] [--runner NAME=CMAKE_VARIABLE ...]

The format is described at the top of scenarios.txt."""
import argparse
import os
import re
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from script_checks import script_checks  # noqa: E402

# Lines that become run_boot_test.py's "--KEY VALUE", the value taken whole.
SINGLE = {"append", "initrd", "expect", "forbid", "report", "crlf", "stop-at", "allow-warning",
          "time-to", "screen-after", "screen-expect", "suspended-after", "screen-font",
          "screen-rotate", "b-initrd", "b-append", "b-expect", "b-forbid", "wire-peer",
          "peer-expect", "suspended-monitor", "wake-after",
          "screen-size-after", "debugcon-expect", "debugcon-forbid"}
REFERENCE = re.compile(r"\$\{(\w+)\}")


class Error(Exception):
    pass


def unquote(value):
    # A value that must keep leading or trailing blanks is written between double quotes.
    if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
        return value[1:-1]
    return value


def substitute(value, defines):
    def lookup(m):
        if m.group(1) not in defines:
            raise Error(f"${{{m.group(1)}}} is not defined")
        return defines[m.group(1)]
    return REFERENCE.sub(lookup, value)


class Test:
    def __init__(self, name, group):
        self.name, self.group = name, group
        self.runner = None
        self.args = []
        self.labels = []
        self.timeout = "default"
        self.needs = []
        self.names = {}  # a check name as a script writes it -> the names it stands for
        self.expect = "--expect"  # "--again-expect" after a "then-boot" line


def parse(path, given):
    defines = dict(given)
    lines_groups = {}  # name -> list of (key, value)
    tests = []
    group = None
    block = None  # ("test", Test) or ("lines", name)
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            text = raw.rstrip("\n")
            stripped = text.strip()
            if not stripped or stripped.startswith("#"):
                continue
            key, value = (stripped.split(None, 1) + [""])[:2]
            value = unquote(value)
            try:
                if text[0] in " \t":
                    if block is None:
                        raise Error("an indented line outside a block")
                    if block[0] == "lines":
                        lines_groups[block[1]].append((key, value))
                    else:
                        block_line(block[1], key, value, defines, lines_groups)
                    continue
                block = None
                if key == "define":
                    name, rest = (stripped.split(None, 2) + ["", ""])[1:3]
                    defines[name] = substitute(unquote(rest), defines)
                elif key == "lines":
                    lines_groups[value] = []
                    block = ("lines", value)
                elif key == "group":
                    group = value
                elif key == "test":
                    if group is None:
                        raise Error("a test before the first group line")
                    if any(t.name == value for t in tests):
                        raise Error(f"a second test {value}")
                    tests.append(Test(value, group))
                    block = ("test", tests[-1])
                else:
                    raise Error(f"unknown line '{key}'")
            except Error as e:
                raise SystemExit(f"{path}:{number}: {e}")
    for t in tests:
        if t.runner is None:
            raise SystemExit(f"{path}: {t.name} has no run line")
    return tests


def block_line(test, key, value, defines, lines_groups, depth=0):
    if key == "use":
        if value not in lines_groups or depth > 8:
            raise Error(f"no lines '{value}'")
        for k, v in lines_groups[value]:
            block_line(test, k, v, defines, lines_groups, depth + 1)
    elif key == "run":
        test.runner = value
    elif key == "names":
        words = value.split()
        if not words:
            raise Error("names takes a check name as the script writes it")
        test.names[words[0]] = words[1:]
    elif key in ("checks", "b-checks"):
        words = substitute(value, defines).split()
        if not 1 <= len(words) <= 3:
            raise Error(f"{key} takes a script and at most a first and a last check")
        # A second run's checks follow a "then-boot" line; guest B's are its own.
        option = test.expect if key == "checks" else "--b-expect"
        for name in check_range(test, *words):
            test.args += [option, f"check {name}: ok"]
    elif key == "options":
        test.args += shlex.split(substitute(value, defines))
    elif key in ("type-after", "monitor-after"):
        words = shlex.split(substitute(value, defines))
        if len(words) != 2:
            raise Error(f"{key} takes a pattern and a text")
        test.args += ["--" + key] + words
    elif key == "then-boot":
        # The machine boots a second time, its disks kept: the lines after it are that boot's.
        test.args += ["--again-append", substitute(value, defines)]
        test.expect = "--again-expect"
    elif key == "expect":
        test.args += [test.expect, substitute(value, defines)]
    elif key in SINGLE:
        test.args += ["--" + key, substitute(value, defines)]
    elif key == "labels":
        test.labels += value.split()
    elif key == "timeout":
        if value not in ("none", "default") and not value.isdigit():
            raise Error("timeout takes seconds, 'default' or 'none'")
        test.timeout = value
    elif key == "needs":
        test.needs.append(value)
    else:
        raise Error(f"unknown line '{key}'")


SCRIPTS_READ = set()  # configuring again follows their edits


def check_range(test, script, first=None, last=None):
    """The names of the checks SCRIPT makes, from FIRST to LAST."""
    SCRIPTS_READ.add(script)
    try:
        calls = script_checks(script)
    except OSError as e:
        raise Error(f"cannot read {script}: {e.strerror}")
    names = []
    for written, name in calls:
        if written in test.names:
            names += test.names[written]
        elif name is None:
            raise Error(f"{os.path.basename(script)} computes the check name {written}: "
                        f"name it with 'names {written} NAME...'")
        else:
            names.append(name)
    for bound in (first, last):
        if bound is not None and bound not in names:
            raise Error(f"{os.path.basename(script)} makes no check {bound}")
    start = names.index(first) if first else 0
    end = names.index(last) + 1 if last else len(names)
    if end <= start:
        raise Error(f"{last} comes before {first} in {os.path.basename(script)}")
    return names[start:end]


def host_cpus(args):
    """The host processors a boot keeps busy: one for each guest CPU when they really run at
    once (--mttcg), else one. CTest runs a boot beside others only while their processors add
    up to no more than it has (one with more runs alone): a guest whose CPUs wait for the host
    spins on its locks."""
    if "--mttcg" not in args:
        return 1
    cpus = 1
    for i, a in enumerate(args[:-1]):
        if a == "--smp":
            cpus = int(args[i + 1])
        elif a == "--qemu" and args[i + 1] == "smp" and i + 2 < len(args):
            cpus = int(args[i + 2].split(",")[0])
    return cpus


def runner_limit(args):
    """The longest the runner lets a test take by its own limits, in seconds: its --total for
    each boot (a second one after "then-boot"), and a minute for the checks after them."""
    total = 120  # run_boot_test.py's default
    for i, a in enumerate(args[:-1]):
        if a == "--total":
            total = int(args[i + 1])
    boots = 2 if "--again-append" in args else 1
    return total * boots + 60


def bracket(text):
    level = 1
    while f"]{'=' * level}]" in text:
        level += 1
    return f"[{'=' * level}[{text}]{'=' * level}]"


def emit(tests, runners):
    out = ["# Generated by tests/boot/scenarios.py from tests/boot/scenarios.txt: edit that file.\n"]
    scripts = sorted(SCRIPTS_READ)
    if scripts:
        out.append("set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS\n\t"
                   + "\n\t".join(bracket(s) for s in scripts) + ")\n")
    for t in tests:
        if t.runner not in runners:
            raise SystemExit(f"{t.name}: unknown runner '{t.runner}' (known: {', '.join(runners)})")
        args = "\n\t".join(bracket(a) for a in t.args)
        out.append(f"add_test(NAME {bracket(t.name)} COMMAND ${{{runners[t.runner]}}}\n\t{args})\n")
        name = bracket(t.name)
        if t.timeout == "default":
            out.append(f"quorv_boot_timeout({name} {runner_limit(t.args)})\n")
        elif t.timeout != "none":
            out.append(f"set_tests_properties({name} PROPERTIES TIMEOUT {t.timeout})\n")
        if t.labels:
            out.append(f"set_tests_properties({name} PROPERTIES LABELS \"{';'.join(t.labels)}\")\n")
        cpus = host_cpus(t.args)
        if cpus > 1:
            out.append(f"set_tests_properties({name} PROPERTIES PROCESSORS {cpus})\n")
        for option in t.needs:
            out.append(f"if(NOT {option})\n\tset_tests_properties({name} PROPERTIES DISABLED TRUE)\nendif()\n")
    return "".join(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--data", required=True)
    p.add_argument("--group", required=True)
    p.add_argument("--groups", required=True, help="every group the file may use, comma-separated")
    p.add_argument("--out", required=True)
    p.add_argument("--define", action="append", default=[], metavar="NAME=VALUE")
    p.add_argument("--runner", action="append", default=[], metavar="NAME=CMAKE_VARIABLE")
    args = p.parse_args()
    given = dict(d.split("=", 1) for d in args.define)
    runners = dict(r.split("=", 1) for r in args.runner)
    tests = parse(args.data, given)
    known = args.groups.split(",")
    for t in tests:
        if t.group not in known:
            raise SystemExit(f"{args.data}: {t.name} is in the unknown group '{t.group}'")
    text = emit([t for t in tests if t.group == args.group], runners)
    try:
        with open(args.out) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(args.out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    sys.exit(main())
