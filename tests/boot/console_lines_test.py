#!/usr/bin/env python3
"""The boot checker reads a console where a kernel message cut into a program's line as the
program's whole line plus the message's own line; stamped lines stay as they are; and an
expected kernel line that a message ended early is found from its two pieces, by the check
after the run and by what the run waits for."""
import os
import re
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


# A continued kernel line that a message from an interrupt ended early: its rest, a line of its
# own, still completes it for the expected lines; nothing else does.
BROKEN = (b"[    3.446637] Freezing user space processes ... \r\n"
          b"[    3.472106] hrtimer: interrupt took 37208105 ns\r\n"
          b"[    3.509537] (elapsed 0.06 seconds) done.\r\n"
          b"[    3.545796] PM: Entering mem sleep\r\n")
JOINED = [
    # (expected lines, the problem, or None)
    ([r"Freezing user space processes \.\.\. \(elapsed [0-9.]+ seconds\) done\.",
      r"PM: Entering mem sleep"], None),
    ([r"Freezing user space processes \.\.\. hrtimer: interrupt took [0-9]+ ns"],
     "missing console line matching: Freezing user space processes \\.\\.\\. hrtimer: interrupt took [0-9]+ ns"),
    ([r"PM: Entering mem sleep", r"Freezing user space processes \.\.\. \(elapsed [0-9.]+ seconds\) done\."],
     "missing console line matching: Freezing user space processes \\.\\.\\. \\(elapsed [0-9.]+ seconds\\) done\\."),
]
# A progress line that two messages cut into three pieces: the first with the last still
# completes it.
PROGRESS = (b"[    3.048003] PM: Saving image data pages (3562 pages) ...     \x08\x08\x08\x08 40%\r\n"
            b"[    3.100000] hrtimer: interrupt took 37208105 ns\r\n"
            b"[    3.200000] \x08\x08\x08\x08 41%\x08\x08\x08\x08 42%\r\n"
            b"[    3.300000] hrtimer: interrupt took 1208105 ns\r\n"
            b"[    3.400000] \x08\x08\x08\x08 99%\x08\x08\x08\x08100%\x08\x08\x08\x08done\r\n")
PROGRESS_EXPECTED = [r"PM: Saving image data pages \([0-9]+ pages\) \.\.\..*100%\x08{4}done"]


# What the run waits for before it types, asks the monitor or stops reads the lines the same
# way: a continued line is seen from its pieces, and the stop keeps the piece that ends it.
WAITS = [
    # (pattern, seen, the lines kept up to the stop)
    (r"Freezing user space processes \.\.\. \(elapsed [0-9.]+ seconds\) done\.", True, 3),
    (r"PM: Entering mem sleep", True, 4),
    (r"Freezing user space processes \.\.\. hrtimer: interrupt took [0-9]+ ns", False, 5),
]


def main():
    failed = 0
    for raw, want in CASES:
        got = list(run_boot_test.console_lines(raw))
        if got != want:
            print("FAIL %r: got %r, want %r" % (raw, got, want))
            failed += 1
    for expected, want in JOINED:
        got = run_boot_test.check(run_boot_test.console_lines(BROKEN), expected)
        if got != want:
            print("FAIL %r: got %r, want %r" % (expected, got, want))
            failed += 1
    got = run_boot_test.check(run_boot_test.console_lines(PROGRESS), PROGRESS_EXPECTED)
    if got is not None:
        print("FAIL progress line: %r" % got)
        failed += 1
    lines = list(run_boot_test.console_lines(BROKEN))
    for pattern, want_seen, want_kept in WAITS:
        stop = re.compile(pattern)
        got = (run_boot_test.printed(stop, lines), len(run_boot_test.until_stop(lines, stop)))
        if got != (want_seen, want_kept):
            print("FAIL wait %r: got %r, want %r" % (pattern, got, (want_seen, want_kept)))
            failed += 1
    total = len(CASES) + len(JOINED) + 1 + len(WAITS)
    print("%d of %d cases right" % (total - failed, total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
