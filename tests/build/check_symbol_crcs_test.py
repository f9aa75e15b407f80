#!/usr/bin/env python3
"""Version checksums follow the declaration and the types it reaches, and nothing else: an
exporter and a user compiled apart, each case changing the user's view of one declaration.
Usage: check_symbol_crcs_test.py SYMBOL-CRCS"""
import os
import re
import subprocess
import sys
import tempfile

HEADER = '''#pragma once
struct link;
struct item { int key; struct link *next; unsigned char flags : 3; };
struct link { struct item *owner; long weight; };
enum color { RED, GREEN = 5 };
'''
EXPORTER = '''#include "api.h"
extern "C" {
int item_add(struct item *it, long n, ...);
int item_count;
int item_add(struct item *it, long n, ...) { return it->key + (int)n + item_count; }
extern const struct item item_table[4];
const struct item item_table[4] = {};
}
namespace { [[maybe_unused]] constexpr auto *const __kref_item_add = &item_add; }
namespace { [[maybe_unused]] constexpr auto *const __kref_item_count = &item_count; }
namespace { [[maybe_unused]] constexpr auto *const __kref_item_table = &item_table; }
__asm__(".globl __kstrtab_item_add\\n__kstrtab_item_add:\\n.globl __kstrtab_item_count\\n"
        "__kstrtab_item_count:\\n.globl __kstrtab_item_table\\n__kstrtab_item_table:\\n");
'''
# The user as it should be: it sees struct link only declared (the types object completes it).
USER = '''struct link;
struct item { int key; struct link *next; unsigned char flags : 3; };
extern "C" int item_add(struct item *p, long count, ...);
extern "C" int item_count;
extern "C" const struct item item_table[4];
// The table taken by address into a constant array: its declaration is recorded with the
// array itself const.
extern const void *const used[];
const void *const used[] = {(const void *)&item_table};
int use(struct item *i);
int use(struct item *i) { return item_add(i, 2) + item_count + (used[0] != nullptr); }
'''

# (case, edit of the user, whether its checksums must still match the exporter's)
CASES = [
    ('same declarations, other names and comments',
     lambda s: s.replace('*p, long count', '*it /* the item */, long n'), True),
    ('a typedef for a parameter type',
     lambda s: 'typedef long count_t;\n' + s.replace('long count', 'count_t count'), True),
    ('an unrelated declaration added',
     lambda s: 'struct other { char c; };\nextern "C" int other_fn(struct other *);\n' + s, True),
    ('a parameter type changed', lambda s: s.replace('long count', 'long long count'), False),
    ('the variable arguments dropped', lambda s: s.replace('long count, ...', 'long count'), False),
    ('a member of the structure passed changed',
     lambda s: s.replace('int key;', 'long long key;'), False),
    ('a member renamed', lambda s: s.replace('int key;', 'int id;'), False),
    ('a bit field widened', lambda s: s.replace('flags : 3', 'flags : 4'), False),
    ('a structure reached through a pointer changed',
     lambda s: s.replace('struct link;', 'struct link { struct item *owner; int weight; };'), False),
    ('the variable\'s type changed',
     lambda s: s.replace('extern "C" int item_count;', 'extern "C" short item_count;'), False),
]


def compile_(d, name, text, extra=()):
    src = os.path.join(d, name + '.cpp')
    with open(src, 'w') as f:
        f.write(text)
    obj = os.path.join(d, name + '.o')
    subprocess.run(['g++', '-m32', '-fno-pic', '-O2', '-g', '-std=gnu++20', '-c', '-I', d, *extra, src, '-o', obj],
                   check=True)
    return obj


def crcs(tool, d, args):
    out = os.path.join(d, 'out.S')
    subprocess.run([tool, *args, '-o', out], check=True)
    with open(out) as f:
        text = f.read()
    sums = dict(re.findall(r'\.set __crc_(\w+), (0x[0-9a-f]+)', text))
    # Version entries: a checksum, then the name.
    sums.update({n: c for c, n in re.findall(r'\.long (0x[0-9a-f]+)\n\t\.ascii "(\w+)"', text)})
    return sums


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, 'api.h'), 'w') as f:
            f.write(HEADER)
        types = compile_(d, 'types', '#include "api.h"\n', ['-fno-eliminate-unused-debug-types'])
        exporter = crcs(tool, d, ['--types', types, compile_(d, 'exporter', EXPORTER)])
        if sorted(exporter) != ['item_add', 'item_count', 'item_table']:
            print(f'exporter: checksums {exporter}')
            return 1
        # module_layout is always asked for: give the user one to declare.
        layout = 'extern "C" void module_layout(int);\nnamespace { [[maybe_unused]] constexpr auto *const __kref_module_layout = &module_layout; }\n'
        for case, edit, match in [('as written', lambda s: s, True)] + CASES:
            user = crcs(tool, d, ['--types', types, '--versions',
                                  compile_(d, 'user', edit(USER) + layout)])
            same = all(user.get(n) == exporter[n] for n in exporter)
            if same != match:
                failures.append(f'{case}: user {user}, exporter {exporter}')
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
