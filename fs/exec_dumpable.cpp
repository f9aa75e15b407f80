// The dump mode of an address space, decided at exec and read by prctl and the core dumper.
#include <quorv/binfmts.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>

extern "C" {
int suid_dumpable = 0;

void set_dumpable(mm_struct *mm, int value)
{
	switch (value) {
	case 0:
		__atomic_and_fetch(&mm->flags, ~1UL, __ATOMIC_SEQ_CST);
		__atomic_and_fetch(&mm->flags, ~2UL, __ATOMIC_SEQ_CST);
		break;
	case 1:
		__atomic_or_fetch(&mm->flags, 1UL, __ATOMIC_SEQ_CST);
		__atomic_and_fetch(&mm->flags, ~2UL, __ATOMIC_SEQ_CST);
		break;
	case 2:
		__atomic_or_fetch(&mm->flags, 2UL, __ATOMIC_SEQ_CST);
		__atomic_or_fetch(&mm->flags, 1UL, __ATOMIC_SEQ_CST);
		break;
	}
}

int get_dumpable(mm_struct *mm)
{
	int ret = (int)(mm->flags & 3);
	return ret == 3 ? 2 : ret;
}
}
