#!/usr/bin/env python3
"""The boot checker reads a console where a kernel message cut into a program's line as the
program's whole line plus the message's own line; stamped lines stay as they are."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_boot_test  # noqa: E402

CASES = [
    # (raw console, lines the checker sees)
    (b"[    1.000000] Booting\r\nok one\r\n", ["Booting", "ok one", ""]),
    (b"ok fo[    5.123456] Clocksource tsc unstable (delta = 63 ns)\r\no bar\r\n",
     ["Clocksource tsc unstable (delta = 63 ns)", "ok foo bar", ""]),
    # a message that ends the console keeps the piece before it
    (b"ok fo[    5.123456] late\n", ["late", "ok fo"]),
    (b"ok t[    2.000000] a\n[    2.000001] b\nwo\n", ["a", "b", "ok two", ""]),
    # continuation text after a stamped line is not taken for a cut
    (b"[    1.000000] CPU0: [    1.000001] x\n", ["CPU0: [    1.000001] x", ""]),
]


def main():
    failed = 0
    for raw, want in CASES:
        got = list(run_boot_test.console_lines(raw))
        if got != want:
            print("FAIL %r: got %r, want %r" % (raw, got, want))
            failed += 1
    print("%d of %d cases right" % (len(CASES) - failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
