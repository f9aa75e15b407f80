// A process's network namespace, for requests that name a namespace by a process id (moving a
// device there, for one).
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/net_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>

extern "C" net *get_net_ns_by_pid(pid_t pid)
{
	net *found = ERR_PTR(-ESRCH);
	rcu_read_lock();
	task_struct *tsk = find_task_by_vpid(pid);
	if (tsk) {
		nsproxy *ns = task_nsproxy(tsk);
		if (ns)
			found = get_net(ns->net_ns);
	}
	rcu_read_unlock();
	return found;
}
