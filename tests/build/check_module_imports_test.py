#!/usr/bin/env python3
"""A module's imports are checked against what the image and its dependencies export: a
symbol nobody exports fails the build with its name, one exported by either passes, and one
the module leaves unresolved on purpose, or a weak one, passes.
Usage: check_module_imports_test.py CHECK-MODULE-IMPORTS"""
import os
import subprocess
import sys
import tempfile

IMAGE = '.globl __kstrtab_misc_register\n__kstrtab_misc_register:\n'
DEPENDENCY = '.globl __kstrtab_board_op\n__kstrtab_board_op:\n'
MODULE = ('.text\ncall misc_register\ncall board_op\ncall simple_read_from_buffer\n'
          '.weak optional_hook\ncall optional_hook\n')

CASES = [
    # (exporters, extra arguments, the symbols reported missing)
    (['image.o', 'dep.o'], [], ['simple_read_from_buffer']),
    (['image.o'], [], ['board_op', 'simple_read_from_buffer']),
    (['image.o', 'dep.o'], ['--allow', 'simple_read_from_buffer'], []),
    # a dependency this build does not make: checked where it is made
    (['image.o', ''], ['--without=dep'], []),
]


def assemble(d, name, text):
    src = os.path.join(d, name + '.s')
    with open(src, 'w') as f:
        f.write(text)
    subprocess.run(['as', '--32', '-o', os.path.join(d, name + '.o'), src], check=True)


def main():
    check = sys.argv[1]
    failed = 0
    with tempfile.TemporaryDirectory() as d:
        assemble(d, 'image', IMAGE)
        assemble(d, 'dep', DEPENDENCY)
        assemble(d, 'mod', MODULE)
        for exporters, extra, want in CASES:
            paths = [os.path.join(d, e) if e else '' for e in exporters]
            r = subprocess.run([check, os.path.join(d, 'mod.o'), *extra, *paths],
                               capture_output=True, text=True)
            got = sorted(line.split(' uses ')[1].split(',')[0]
                         for line in r.stderr.splitlines() if ' uses ' in line)
            if got != want or (r.returncode != 0) != bool(want):
                print('FAIL %s %s: exit %d, reported %s, want %s' % (exporters, extra, r.returncode, got, want))
                failed += 1
    print('%d of %d cases right' % (len(CASES) - failed, len(CASES)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
