#!/usr/bin/env python3
"""The one-definition check refuses each kind of restated fact and passes a tree without one:
a tiny kernel tree per case. Usage: check_one_definition_test.py CHECK"""
import os
import subprocess
import sys
import tempfile

BASE = {
    'include/quorv/errno.h': '#pragma once\n#define EFAULT 14\n',
    'include/quorv/sched.h': '#pragma once\nextern "C" {\nvoid do_exit(long code);\n'
                             'inline int task_nice(int p) { return p - 120; }\n}\n',
    'kernel/exit.cpp': '#include <quorv/sched.h>\nextern "C" void do_exit(long code) {}\n'
                       'namespace {\nconstexpr int EXIT_SLOTS = 4;\nint reap(int n) { return n; }\n}\n',
    'kernel/params.cpp': '#undef MODULE_PARAM_PREFIX\n#define MODULE_PARAM_PREFIX "kernel."\n',
    'include/quorv/moduleparam.h': '#pragma once\n#define MODULE_PARAM_PREFIX ""\n',
    'mm/slab.cpp': 'namespace {\n// do_exit(1); in a comment is no declaration\n'
                   'const char *msg = "#define EFAULT 14";\nint reap(int n) { return n + 1; }\n}\n',
}

# (case, files added to the base tree, text the report must hold; None: the tree passes)
CASES = [
    ('clean tree', {}, None),
    ('macro in two files', {'arch/x86/kernel/entry_32.S': '#define EFAULT 14\n'},
     'macro EFAULT'),
    ('constant in two files', {'kernel/fork.cpp': 'namespace {\nconstexpr int EXIT_SLOTS = 4;\n}\n'},
     'constant EXIT_SLOTS'),
    ('constant copying a macro', {'init/main.cpp': 'namespace {\nconstexpr int EFAULT_ = 14;\n}\n'},
     'copies EFAULT'),
    ('macro copying a macro', {'arch/x86/kernel/head_32.S': '#define EFAULT_ASM 14\n'},
     'macro EFAULT_ASM in arch/x86/kernel/head_32.S copies EFAULT'),
    ('function in two headers', {'include/quorv/exit.h': '#pragma once\nextern "C" void do_exit(long);\n'},
     'function do_exit declared in include/quorv/exit.h, include/quorv/sched.h'),
    ('private copy of a header function',
     {'kernel/sched.cpp': 'namespace {\ninline int task_nice(int p) { return p - 120; }\n}\n'},
     'function task_nice in kernel/sched.cpp'),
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
