// The calls that read or change a process's ids, process group and session.
#include <quorv/errno.h>
#include <quorv/pid.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/tty.h>

namespace {
// Makes pid both the session and the process group of the process led by p.
void set_session_and_group(task_struct *p, struct pid *pid)
{
	if (task_session(p) != pid)
		change_pid(p, PIDTYPE_SID, pid);
	if (task_pgrp(p) != pid)
		change_pid(p, PIDTYPE_PGID, pid);
}

long group_leader_number(pid_t nr, enum pid_type type)
{
	// Number 0 means the caller. The RCU read lock taken by the callers keeps the task found from
	// being freed while it is read.
	task_struct *p = nr ? find_task_by_vpid(nr) : current;
	if (!p)
		return -ESRCH;
	// Read through the group leader, so the number of any thread answers for its whole process.
	struct pid *grp = p->group_leader->pids[type].pid;
	if (!grp)
		return -ESRCH;
	return pid_vnr(grp);
}
}  // namespace

extern "C" {
long sys_getpid(void) { return task_tgid_vnr(current); }

long sys_gettid(void) { return task_pid_vnr(current); }

long sys_getppid(void)
{
	// The parent can exit and be replaced meanwhile; RCU keeps the structure read here in place.
	rcu_read_lock();
	long nr = task_tgid_vnr(current->real_parent);
	rcu_read_unlock();
	return nr;
}

long sys_getpgid(pid_t pid)
{
	rcu_read_lock();
	long ret = group_leader_number(pid, PIDTYPE_PGID);
	rcu_read_unlock();
	return ret;
}

long sys_getpgrp(void) { return sys_getpgid(0); }

long sys_getsid(pid_t pid)
{
	rcu_read_lock();
	long ret = group_leader_number(pid, PIDTYPE_SID);
	rcu_read_unlock();
	return ret;
}

long sys_setsid(void)
{
	task_struct *leader = current->group_leader;
	struct pid *sid = task_pid(leader);
	pid_t session = pid_vnr(sid);
	long err = -EPERM;

	write_lock_irq(&tasklist_lock);
	// A process that already leads a session is refused, so a second call returns -EPERM.
	if (leader->signal->leader)
		goto out;
	// A process group with our number would be left without its session.
	if (pid_has_task(sid, PIDTYPE_PGID))
		goto out;
	leader->signal->leader = 1;
	set_session_and_group(leader, sid);
	proc_clear_tty(leader);
	err = session;
out:
	write_unlock_irq(&tasklist_lock);
	return err;
}

long sys_setpgid(pid_t pid, pid_t pgid)
{
	task_struct *group_leader = current->group_leader;
	// Zeros are filled in order, so setpgid(0, 0) puts the caller into a group numbered after
	// itself.
	if (!pid)
		pid = task_pid_vnr(group_leader);
	if (!pgid)
		pgid = pid;
	if (pgid < 0)
		return -EINVAL;

	long err = -ESRCH;
	// Held from lookup to change, so that the session and group checks still hold when the link
	// moves.
	write_lock_irq(&tasklist_lock);
	task_struct *p = find_task_by_vpid(pid);
	struct pid *pgrp;
	if (!p)
		goto out;
	err = -EINVAL;
	if (!thread_group_leader(p))
		goto out;
	// A child may be moved only within the caller's session and before it has called exec;
	// otherwise the target must be the caller's own process.
	if (same_thread_group(p->real_parent, group_leader)) {
		err = -EPERM;
		if (task_session(p) != task_session(group_leader))
			goto out;
		err = -EACCES;
		if (p->did_exec)
			goto out;
	} else {
		err = -ESRCH;
		if (p != group_leader)
			goto out;
	}
	err = -EPERM;
	if (p->signal->leader)
		goto out;
	pgrp = task_pid(p);
	// When pgid equals pid the process gets a group of its own. Any other group must already have
	// a member, in the caller's session.
	if (pgid != pid) {
		pgrp = find_vpid(pgid);
		task_struct *g = pid_task(pgrp, PIDTYPE_PGID);
		if (!g || task_session(g) != task_session(group_leader))
			goto out;
	}
	if (task_pgrp(p) != pgrp)
		change_pid(p, PIDTYPE_PGID, pgrp);
	err = 0;
out:
	write_unlock_irq(&tasklist_lock);
	return err;
}
}
