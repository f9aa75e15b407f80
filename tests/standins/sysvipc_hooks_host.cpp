// The System V IPC services that task creation, exit and name-space copies call, for tests
// that do not link IPC: every task shares the host's IPC name space and keeps no semaphore
// undo records.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ipc.h>
#include <quorv/sched.h>

extern "C" {
ipc_namespace *copy_ipcs(unsigned long flags, ipc_namespace *ns)
{
	if (flags & FORK_NEW_IPC)
		return (ipc_namespace *)ERR_PTR(-EINVAL);
	return ns;
}
void put_ipc_ns(ipc_namespace *) {}
int copy_semundo(unsigned long, task_struct *tsk)
{
	tsk->sysvsem.undo_list = nullptr;
	return 0;
}
void exit_sem(task_struct *) {}
}
