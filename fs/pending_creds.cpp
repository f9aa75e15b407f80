// The dump mode of an address space, until the core-dump code keeps it: the two low bits of
// the space's flags, 0 not dumpable, 1 dumpable, 2 dumpable only as root.
#include <quorv/bitops.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>

namespace {
constexpr long MMF_DUMPABLE = 0;
constexpr long MMF_DUMP_SECURELY = 1;
}  // namespace

extern "C" {

void set_dumpable(mm_struct *mm, int value)
{
	// The bits change in an order that never shows a mode more permissive than either end.
	switch (value) {
	case 0:
		clear_bit(MMF_DUMPABLE, &mm->flags);
		clear_bit(MMF_DUMP_SECURELY, &mm->flags);
		break;
	case 1:
		set_bit(MMF_DUMPABLE, &mm->flags);
		clear_bit(MMF_DUMP_SECURELY, &mm->flags);
		break;
	case 2:
		set_bit(MMF_DUMP_SECURELY, &mm->flags);
		set_bit(MMF_DUMPABLE, &mm->flags);
		break;
	}
}

int get_dumpable(mm_struct *mm)
{
	int ret = (int)(mm->flags & 3);
	return ret == 3 ? 2 : ret;
}

}
