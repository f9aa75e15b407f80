#!/usr/bin/env python3
"""Types the lines of standard input at the guest shell's prompt, one command per prompt,
then "reboot -f", and shows the console as it goes.

    feed-serial.py [--idle SECONDS] -- QEMU COMMAND..."""
import argparse
import os
import re
import select
import subprocess
import sys
import time

# The shell's prompt ("host:dir# ", at the start of a line) at the end of what the console
# printed so far (the line editor may follow it with a cursor-position query).
PROMPT = re.compile(rb"(^|\n)[^\s:]+:\S*[#$] (\x1b\[6n)?$")
# The prompt, then only whole lines: the kernel printed to the console after the prompt.
PROMPT_THEN_LINES = re.compile(rb"(^|\n)[^\s:]+:\S*[#$] (\x1b\[6n)?[^\n]*\n(.*\n)*$")
# How long the console stays quiet after such lines before the prompt is taken as waiting.
SETTLE = 1.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--idle", type=float, default=120.0,
                   help="give up after this long without console output")
    p.add_argument("command", nargs="+")
    args = p.parse_args()
    commands = [line for line in sys.stdin.read().splitlines() if line.strip()]
    commands.append("reboot -f")
    qemu = subprocess.Popen(args.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = os.fdopen(sys.stdout.fileno(), "wb", closefd=False)
    tail = b""
    last_output = time.monotonic()
    while True:
        ready, _, _ = select.select([qemu.stdout], [], [], 0.25)
        now = time.monotonic()
        if ready:
            data = os.read(qemu.stdout.fileno(), 4096)
            if not data:
                break
            out.write(data)
            out.flush()
            last_output = now
            tail = (tail + data)[-256:]
        elif now - last_output > args.idle:
            sys.stderr.write("feed-serial: no console output for %d s, stopping QEMU\n" % args.idle)
            qemu.kill()
            break
        waiting = PROMPT.search(tail) or (now - last_output > SETTLE and PROMPT_THEN_LINES.search(tail))
        if waiting and commands:
            tail = b""
            try:
                qemu.stdin.write(commands.pop(0).encode() + b"\n")
                qemu.stdin.flush()
            except BrokenPipeError:
                break
    return qemu.wait()


if __name__ == "__main__":
    sys.exit(main())
