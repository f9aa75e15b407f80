// The host's calls on beancounters: which one a task charges to (getluid, setluid) and the
// barrier and limit of a resource (setublimit).
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>

extern "C" {

long sys_getluid(void)
{
	user_beancounter *ub = current->exec_ub;
	if (!ub)
		return -EINVAL;
	return ub->ub_uid;
}

long sys_setluid(uid_t uid)
{
	if (uid == (uid_t)-1)
		return -EINVAL;
	if (!capable(CAP_SETUID) || !ve_is_super(get_exec_env()))
		return -EPERM;

	user_beancounter *ub = get_beancounter_byuid(uid, 1);
	if (!ub)
		return -ENOBUFS;
	int ret = virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_NEWUBC, ub);
	// Result bit 2: a hook refuses the beancounter; bit 1: children keep the old one.
	if (ret & 2) {
		put_beancounter(ub);
		return -ENOBUFS;
	}

	task_struct *task = current;
	user_beancounter *old = task->exec_ub;
	task->exec_ub = ub;
	if (old)
		put_beancounter(old);
	if (!(ret & 1)) {
		old = task->task_bc.fork_sub;
		task->task_bc.fork_sub = get_beancounter(ub);
		if (old)
			put_beancounter(old);
	}
	return 0;
}

long sys_setublimit(uid_t uid, unsigned long resource, unsigned long __user *limits)
{
	unsigned long new_limits[2];
	if (copy_from_user(new_limits, limits, sizeof(new_limits)))
		return -EFAULT;
	if (!capable(CAP_SYS_RESOURCE) || !ve_is_super(get_exec_env()))
		return -EPERM;
	if (resource >= UB_RESOURCES)
		return -EINVAL;
	if (new_limits[0] > UB_MAXVALUE || new_limits[1] > UB_MAXVALUE)
		return -EINVAL;

	user_beancounter *ub = get_beancounter_byuid(uid, 0);
	if (!ub)
		return -ENOENT;
	unsigned long flags;
	spin_lock_irqsave(&ub->ub_lock, flags);
	ub->ub_parms[resource].barrier = new_limits[0];
	ub->ub_parms[resource].limit = new_limits[1];
	spin_unlock_irqrestore(&ub->ub_lock, flags);
	put_beancounter(ub);
	return 0;
}
}
