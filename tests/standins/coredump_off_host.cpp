// Host twin of the core-dump driver and writer for tests of signals and exec that never let a
// process dump: nothing is written, so the dying process exits without the core flag.
#include <quorv/coredump.h>
#include <quorv/elfcore.h>

extern "C" {
void do_coredump(long, int, pt_regs *) {}
int elf_core_dump(long, pt_regs *, file *, unsigned long) { return 0; }
}
