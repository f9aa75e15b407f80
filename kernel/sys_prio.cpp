// Nice values by process, process group or user: getpriority and setpriority.
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/pid.h>
#include <quorv/security.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/task_walk.h>
#include <quorv/ve.h>

namespace {
// Both calls pack their request into a prio_op, and prio_call applies it to each matching thread
// under tasklist_lock. The op also carries the answer back: the largest value found when reading,
// 0 or an error when setting, and the initial -ESRCH if nothing matched.
enum { PRIO_PROCESS, PRIO_PGRP, PRIO_USER };

// What task_nice answers, without the run-queue code behind it.
int nice_of(const task_struct *p) { return p->static_prio - DEFAULT_PRIO; }

struct prio_op {
	bool set;
	int niceval;  // to set
	long result;  // -ESRCH until a thread matches
};

void set_one_prio(task_struct *p, prio_op *op)
{
	const cred *me = current->cred;
	const cred *pcred = p->real_cred;
	long error;
	// The caller's effective id must equal the target's real or effective id, unless it has the
	// capability.
	if (pcred->uid != me->euid && pcred->euid != me->euid && !capable(CAP_SYS_NICE))
		error = -EPERM;
	else if (op->niceval < nice_of(p) && !can_nice(p, op->niceval))
		error = -EACCES;
	else if ((error = cap_task_setnice(p, op->niceval)) == 0) {
		set_user_nice(p, op->niceval);
		// A success turns only the initial -ESRCH into 0, so an earlier -EACCES survives it; a
		// later failure replaces an earlier one.
		error = op->result == -ESRCH ? 0 : op->result;
	}
	op->result = error;
}

void visit(task_struct *p, prio_op *op)
{
	if (op->set) {
		set_one_prio(p, op);
		return;
	}
	// Nice -20 to 19 becomes 40 to 1, so that a result is never mistaken for an error; the maximum
	// belongs to the most favoured thread.
	long niceval = 20 - nice_of(p);
	if (niceval > op->result)
		op->result = niceval;
}

long prio_call(int which, int who, prio_op *op)
{
	if (which < PRIO_PROCESS || which > PRIO_USER)
		return -EINVAL;
	read_lock(&tasklist_lock);
	switch (which) {
	case PRIO_PROCESS: {
		task_struct *p = who ? find_task_by_vpid(who) : current;
		if (p)
			visit(p, op);
		break;
	}
	case PRIO_PGRP:
		each_task_in_group(who ? find_vpid(who) : task_pgrp(current), [op](task_struct *t) { visit(t, op); });
		break;
	case PRIO_USER: {
		uid_t uid = who ? (uid_t)who : current->cred->uid;
		auto one = [op](task_struct *t) { visit(t, op); };
		if (!who) {
			each_task_of_user(uid, false, one);
			break;
		}
		// Without a user record the walk is skipped; a record found carries a reference, dropped
		// after the walk.
		user_struct *user = find_user(uid);
		if (user) {
			each_task_of_user(uid, false, one);
			free_uid(user);
		}
		break;
	}
	}
	read_unlock(&tasklist_lock);
	return op->result;
}
}  // namespace

extern "C" {
long sys_getpriority(int which, int who)
{
	prio_op op = {false, 0, -ESRCH};
	return prio_call(which, who, &op);
}

long sys_setpriority(int which, int who, int niceval)
{
	if (niceval < -20)
		niceval = -20;
	if (niceval > 19)
		niceval = 19;
	prio_op op = {true, niceval, -ESRCH};
	return prio_call(which, who, &op);
}
}
