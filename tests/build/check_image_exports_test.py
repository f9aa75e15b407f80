#!/usr/bin/env python3
"""The image's exports, written beside their definitions, are gathered into one file after the
view's includes, each once and in a stable order; a name exported twice stops the build with
both files named; an unchanged result leaves the file alone (nothing rebuilds).
Usage: check_image_exports_test.py IMAGE-EXPORTS"""
import os
import subprocess
import sys
import tempfile

VIEW = '// the view\n#include <quorv/a.h>\n#include <asm/b.h>\nEXPORT_SYMBOL(from_asm);\n'
SOURCES = {
    'b.cpp': 'int b_fn(void) { return 0; }\nEXPORT_SYMBOL(b_fn);\n',
    'a.cpp': ('#include "local.h"\nint a_var;\nEXPORT_SYMBOL(a_var);\n'
              'namespace n {\n\tvoid a_fn(void) {}\n\tEXPORT_UNUSED_SYMBOL(a_fn);\n}\n'
              '// EXPORT_SYMBOL(in_a_comment);\n'),
    'c.cpp': 'static int c_local;\n',
}
WANT = ['#include <quorv/a.h>', '#include <asm/b.h>', '', 'EXPORT_SYMBOL(a_var);',
        'EXPORT_UNUSED_SYMBOL(a_fn);', 'EXPORT_SYMBOL(b_fn);', 'EXPORT_SYMBOL(from_asm);']


def run(tool, d, files):
    with open(os.path.join(d, 'list.txt'), 'w') as f:
        f.write(''.join(os.path.join(d, n) + '\n' for n in files))
    return subprocess.run([tool, '--list', os.path.join(d, 'list.txt'), '--view',
                           os.path.join(d, 'view.cpp'), '-o', os.path.join(d, 'out', 'e.cpp')],
                          capture_output=True, text=True)


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        for name, text in {**SOURCES, 'view.cpp': VIEW}.items():
            with open(os.path.join(d, name), 'w') as f:
                f.write(text)
        out = os.path.join(d, 'out', 'e.cpp')
        r = run(tool, d, ['c.cpp', 'view.cpp', 'b.cpp', 'a.cpp'])
        got = open(out).read().split('\n')[1:-1] if r.returncode == 0 else r.stderr
        if got != WANT:
            failures.append(f'gathered: {got}, want {WANT}')
        os.utime(out, (1, 1))
        run(tool, d, ['a.cpp', 'b.cpp', 'c.cpp', 'view.cpp'])
        if os.stat(out).st_mtime != 1:
            failures.append('an unchanged result was written again')
        with open(os.path.join(d, 'c.cpp'), 'a') as f:
            f.write('EXPORT_SYMBOL(b_fn);\n')
        r = run(tool, d, ['a.cpp', 'b.cpp', 'c.cpp'])
        if r.returncode == 0 or 'b_fn' not in r.stderr or 'b.cpp' not in r.stderr \
                or 'c.cpp' not in r.stderr:
            failures.append(f'a name exported twice: exit {r.returncode}, {r.stderr!r}')
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
