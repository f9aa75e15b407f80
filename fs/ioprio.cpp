// I/O priorities: the calls that set and read them per process, group, user or container, and
// the better of two when requests merge.
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/ioprio.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/task_walk.h>
#include <quorv/ve.h>

namespace {

// No class counts as best effort at the normal level.
unsigned short effective(unsigned short v)
{
	if (IOPRIO_PRIO_CLASS(v) == IOPRIO_CLASS_NONE)
		return (unsigned short)IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_NORM);
	return v;
}

// The value is whole before any lookup: a bad one changes nothing.
long check_value(int ioprio)
{
	int data = (int)IOPRIO_PRIO_DATA(ioprio);
	switch (ioprio < 0 ? -1 : (int)IOPRIO_PRIO_CLASS(ioprio)) {
	case IOPRIO_CLASS_RT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case IOPRIO_CLASS_BE:
		return data >= IOPRIO_BE_NR ? -EINVAL : 0;
	case IOPRIO_CLASS_IDLE:
		return 0;
	case IOPRIO_CLASS_NONE:
		return data ? -EINVAL : 0;
	default:
		return -EINVAL;
	}
}

int get_task_ioprio(task_struct *p)
{
	// A task's context is published whole (see current_io_context); it is never taken back
	// from a live task but by the task itself, under its lock.
	task_lock(p);
	int ret = p->io_context ? p->io_context->ioprio : IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, IOPRIO_NORM);
	task_unlock(p);
	return ret;
}

struct ioprio_op {
	bool set;
	int ioprio;   // to set
	long result;  // -ESRCH until a task matches
	bool stop;    // a set failed: the walk ends there
};

void visit(task_struct *p, ioprio_op *op)
{
	if (op->stop)
		return;
	if (op->set) {
		op->result = set_task_ioprio(p, op->ioprio);
		op->stop = op->result != 0;
		return;
	}
	int v = get_task_ioprio(p);
	op->result = op->result == -ESRCH ? v : ioprio_best((unsigned short)op->result, (unsigned short)v);
}

long by_selector(int which, int who, ioprio_op *op)
{
	read_lock(&tasklist_lock);
	switch (which) {
	case IOPRIO_WHO_PROCESS: {
		task_struct *p = who ? find_task_by_vpid(who) : current;
		if (p)
			visit(p, op);
		break;
	}
	case IOPRIO_WHO_PGRP:
		each_task_in_group(who ? find_vpid(who) : task_pgrp(current), [op](task_struct *t) { visit(t, op); });
		break;
	case IOPRIO_WHO_USER: {
		// Setting reaches every task (only the host sets); reading, the caller's container.
		auto one = [op](task_struct *t) { visit(t, op); };
		if (!who) {
			each_task_of_user(current->cred->uid, op->set, one);
			break;
		}
		user_struct *user = find_user((uid_t)who);
		if (user) {
			each_task_of_user((uid_t)who, op->set, one);
			free_uid(user);
		}
		break;
	}
	default:
		op->result = -EINVAL;
	}
	read_unlock(&tasklist_lock);
	return op->result;
}

}  // namespace

extern "C" {

int ioprio_best(unsigned short aprio, unsigned short bprio)
{
	aprio = effective(aprio);
	bprio = effective(bprio);
	unsigned aclass = IOPRIO_PRIO_CLASS(aprio), bclass = IOPRIO_PRIO_CLASS(bprio);
	if (aclass == bclass)
		return aprio < bprio ? aprio : bprio;
	return aclass < bclass ? aprio : bprio;
}

int set_task_ioprio(task_struct *task, int ioprio)
{
	const cred *me = current->cred;
	const cred *tcred = task->real_cred;
	if (tcred->uid != me->euid && tcred->uid != me->uid && !capable(CAP_SYS_NICE))
		return -EPERM;
	int err = cap_task_setioprio(task, ioprio);
	if (err)
		return err;
	task_lock(task);
	io_context *ioc = task->io_context;
	if (!ioc) {
		ioc = alloc_io_context(GFP_ATOMIC, -1);
		if (!ioc) {
			task_unlock(task);
			return -ENOMEM;
		}
		__atomic_thread_fence(__ATOMIC_RELEASE);
		task->io_context = ioc;
	}
	ioc->ioprio = (unsigned short)ioprio;
	ioc->ioprio_changed = 1;
	task_unlock(task);
	return 0;
}
EXPORT_SYMBOL(set_task_ioprio);

long sys_ioprio_set(int which, int who, int ioprio)
{
	if (!ve_is_super(get_exec_env()))
		return -EPERM;
	long err = check_value(ioprio);
	if (err)
		return err;
	if (which == IOPRIO_WHO_UBC) {
		if (IOPRIO_PRIO_CLASS(ioprio) != IOPRIO_CLASS_BE)
			return -ERANGE;
		return ve_set_ioprio(who, (int)IOPRIO_PRIO_DATA(ioprio));
	}
	ioprio_op op = {true, ioprio, -ESRCH, false};
	return by_selector(which, who, &op);
}

long sys_ioprio_get(int which, int who)
{
	ioprio_op op = {false, 0, -ESRCH, false};
	return by_selector(which, who, &op);
}
}
