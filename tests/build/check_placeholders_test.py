#!/usr/bin/env python3
"""The placeholder check refuses stand-ins whose words drift from the tree and passes a tree
without any: a tiny tree per case. Usage: check_placeholders_test.py CHECK"""
import os
import subprocess
import sys
import tempfile

GUIDE = ('# Developing\n## Placeholders\n| File | Replaced by |\n|---|---|\n'
          '| `kernel/pending_acct.cpp` | process accounting |\n')
MANIFEST = ('# timer_clock: armed timers in a list (a comment: quorv_standin(x_pending) is no name)\n'
            'quorv_standin(timer_clock REPLACES kernel/timer.cpp)\nquorv_standin(ioport)\n')
BASE = {
    'docs/DEVELOPING.md': GUIDE,
    'kernel/timer.cpp': '// The timer wheel.\n',
    'kernel/pending_acct.cpp': '// Process accounting: nothing recorded.\n',
    'tests/standins/standins.cmake': MANIFEST,
    'tests/standins/timer_clock_host.cpp': '// Host timers in place of kernel/timer.cpp: armed timers '
                                           'in a list,\n// run when a test moves jiffies on.\n',
    'tests/standins/timer_clock_host.h': '// What the tests read of the host timers (see '
                                         'include/quorv/timer.h).\n',
    'tests/standins/ioport_host.cpp': '// Simulated port space: real port access is not built yet '
                                      'on the host.\n',
    'include/quorv/timer.h': '#pragma once\n',
}

# (case, files replaced or added, text the report must hold; None: the tree passes)
CASES = [
    ('clean tree', {}, None),
    ('stand-in naming a missing product file',
     {'tests/standins/timer_clock_host.cpp': '// Host twin of kernel/pending_timers.cpp.\n'},
     'timer_clock_host.cpp: names kernel/pending_timers.cpp, which does not exist'),
    ('header naming a missing product file',
     {'tests/standins/timer_clock_host.h': '// See arch/x86/kernel/timer_wheel.h.\n'},
     'names arch/x86/kernel/timer_wheel.h'),
    ('"not built yet" of code the stand-in replaces',
     {'tests/standins/timer_clock_host.h': '// The timers the tick calls, not built yet.\n'},
     'timer_clock_host.h: says "not built yet" of code that exists'),
    ('stand-in named pending',
     {'tests/standins/standins.cmake': MANIFEST + 'quorv_standin(timer_pending REPLACES kernel/timer.cpp)\n',
      'tests/standins/timer_pending_host.cpp': '// Host timers.\n'},
     'stand-in timer_pending: "pending"'),
    ('stand-in file named pending',
     {'tests/standins/timer_clock_pending_host.h': '// Host timers.\n'},
     'timer_clock_pending_host.h: "pending" in a stand-in'),
]


def run(check, files):
    with tempfile.TemporaryDirectory() as tree:
        for rel, text in {**BASE, **files}.items():
            path = os.path.join(tree, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        return subprocess.run([check, tree], capture_output=True, text=True)


def main():
    check = sys.argv[1]
    failed = 0
    for name, files, expected in CASES:
        result = run(check, files)
        if expected is None:
            ok = result.returncode == 0
        else:
            ok = result.returncode != 0 and expected in result.stdout
        if not ok:
            failed += 1
            print(f'{name}: exit {result.returncode}\n{result.stdout}{result.stderr}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
