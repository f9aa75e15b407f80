// The access check of the per-process files, until the per-process directories bring theirs:
// the own thread group, or the same user and group ids on a dumpable task, or the trace
// capability.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

#include "internal.h"

extern "C" bool proc_may_trace(task_struct *task, unsigned int)
{
	if (task == current || task->tgid == current->tgid)
		return true;
	const cred *me = current->cred;
	const cred *tc = task->real_cred;
	bool same = me->uid == tc->euid && me->uid == tc->suid && me->uid == tc->uid &&
		    me->gid == tc->egid && me->gid == tc->sgid && me->gid == tc->gid;
	if (!same && !capable(CAP_SYS_PTRACE))
		return false;
	spin_lock(&task->alloc_lock);
	bool dumpable = !task->mm || get_dumpable(task->mm) == 1;
	spin_unlock(&task->alloc_lock);
	return dumpable || capable(CAP_SYS_PTRACE);
}
