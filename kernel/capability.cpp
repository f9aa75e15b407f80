// The capability test of the current task.
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/export.h>
#include <quorv/printk.h>
#include <quorv/sched.h>

namespace {
// Task flag: the task used a super-user privilege.
constexpr unsigned TASK_USED_SUPERPRIV = 0x100;
}

extern "C" int capable(int cap)
{
	if (unlikely(!cap_valid(cap))) {
		printk(KERN_CRIT "capable() called with invalid cap=%u\n", (unsigned)cap);
		BUG();
	}
	task_struct *tsk = current;
	if (cap_capable(tsk, tsk->cred, cap, 1) == 0) {
		tsk->flags |= TASK_USED_SUPERPRIV;
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(capable);
