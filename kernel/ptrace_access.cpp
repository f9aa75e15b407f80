// Who may trace or inspect whom: the tracer's identity and capability, the target's
// dumpable state and the container rules. /proc asks the same question for its files.
#include <quorv/binfmts.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mm.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/ve.h>

namespace {

bool ids_match(const cred *c, const cred *tc)
{
	return c->uid == tc->euid && c->uid == tc->suid && c->uid == tc->uid && c->gid == tc->egid &&
	       c->gid == tc->sgid && c->gid == tc->gid;
}

}  // namespace

extern "C" {

int __ptrace_may_access(task_struct *task, unsigned int mode)
{
	if (task == current)
		return 0;
	if (!ids_match(current->cred, task->real_cred) && !capable(CAP_SYS_PTRACE))
		return -EPERM;
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	int dumpable = 0, container_traceable = 0;
	if (task->mm) {
		dumpable = get_dumpable(task->mm);
		container_traceable = task->mm->vps_dumpable == 1;
	}
	if (!dumpable && !capable(CAP_SYS_PTRACE))
		return -EPERM;
	ve_struct *env = get_exec_env();
	if (!container_traceable && !ve_is_super(env))
		return -EPERM;
	if (!ve_is_super(env) && task->ve_task_info.owner_env != env)
		return -EPERM;
	return cap_ptrace_access_check(task, mode);
}

int ptrace_may_access(task_struct *task, unsigned int mode)
{
	task_lock(task);
	int err = __ptrace_may_access(task, mode);
	task_unlock(task);
	return !err;
}
EXPORT_SYMBOL(ptrace_may_access);

}  // extern "C"
