#!/usr/bin/env python3
"""Runs one boot test many times, several at once, as a busy host runs them.

    stress_boots.py --boots 36 --parallel 12 -- run_boot_test.py --kernel ... --expect ...
    stress_boots.py --input 'echo BOOT$((6*7))' --expect-output BOOT42 -- scripts/run-qemu IMAGE

Every run must pass: exit with status 0 and, with --expect-output, print a line that matches
the pattern whole (carriage returns removed). --input is the standard input of every run (a
command `make run`'s script types at the prompt), otherwise it has none. The log of each run
that failed is printed, then the count."""
import argparse
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def boot(cmd, stdin, expect):
    proc = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode("latin-1")
    if proc.returncode != 0:
        return False, out
    if expect and not any(expect.fullmatch(l) for l in out.replace("\r", "").split("\n")):
        return False, out + "\n(no line matching %s)\n" % expect.pattern
    return True, out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--boots", type=int, default=36)
    p.add_argument("--parallel", type=int, default=12)
    p.add_argument("--input", help="standard input of every run")
    p.add_argument("--expect-output", help="a line every run must print")
    p.add_argument("command", nargs=argparse.REMAINDER, help="the boot test, after --")
    args = p.parse_args()
    cmd = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not cmd:
        p.error("no boot test given")
    stdin = (args.input + "\n").encode() if args.input is not None else b""
    expect = re.compile(args.expect_output) if args.expect_output else None
    with ThreadPoolExecutor(max_workers=args.parallel) as pool:
        results = list(pool.map(lambda _: boot(cmd, stdin, expect), range(args.boots)))
    failed = [(i, out) for i, (ok, out) in enumerate(results) if not ok]
    for i, out in failed:
        sys.stdout.write("=== boot %d of %d failed ===\n%s\n" % (i + 1, args.boots, out))
    print("%d passed, %d failed" % (args.boots - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
