#!/usr/bin/env python3
"""Runs one boot test many times, several at once, as a busy host runs them.

    stress_boots.py --boots 36 --parallel 12 -- run_boot_test.py --kernel ... --expect ...

Every run must pass; the log of each run that failed is printed, then the count."""
import argparse
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def boot(cmd):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return proc.returncode, proc.stdout.decode("latin-1")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--boots", type=int, default=36)
    p.add_argument("--parallel", type=int, default=12)
    p.add_argument("command", nargs=argparse.REMAINDER, help="the boot test, after --")
    args = p.parse_args()
    cmd = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not cmd:
        p.error("no boot test given")
    with ThreadPoolExecutor(max_workers=args.parallel) as pool:
        results = list(pool.map(boot, [cmd] * args.boots))
    failed = [(i, out) for i, (rc, out) in enumerate(results) if rc != 0]
    for i, out in failed:
        sys.stdout.write("=== boot %d of %d failed ===\n%s\n" % (i + 1, args.boots, out))
    print("%d passed, %d failed" % (args.boots - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
