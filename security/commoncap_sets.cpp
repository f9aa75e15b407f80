// The capability model's rules for reading and changing the sets, the prctl controls of the
// bounding set and secure bits, and the checks on acting upon another task.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/security.h>

namespace {
bool cap_issubset(const kernel_cap_t &a, const kernel_cap_t &set)
{
	return !(a.cap[0] & ~set.cap[0]) && !(a.cap[1] & ~set.cap[1]);
}

kernel_cap_t cap_combine(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return {{a.cap[0] | b.cap[0], a.cap[1] | b.cap[1]}};
}

bool cap_secure(const cred *c, int bit) { return c->securebits & (1u << bit); }

// Acting on p needs CAP_SYS_NICE when p holds capabilities the caller does not.
int cap_safe_nice(task_struct *p)
{
	rcu_read_lock();
	bool subset = cap_issubset(p->real_cred->cap_permitted, current->cred->cap_permitted);
	rcu_read_unlock();
	if (!subset && !capable(CAP_SYS_NICE))
		return -EPERM;
	return 0;
}

// Bounding set, secure bits and keep-caps, on credentials prepared for the caller.
long cap_prctl_on(cred *new_cred, int option, unsigned long arg2)
{
	switch (option) {
	case 24:  // drop a capability from the bounding set
		if (!capable(CAP_SETPCAP))
			return -EPERM;
		if (arg2 > CAP_LAST_CAP)
			return -EINVAL;
		cap_lower(new_cred->cap_bset, (int)arg2);
		return 0;
	case 28: {  // set the secure bits
		unsigned old = new_cred->securebits;
		// A locked flag may not change, a set lock may not be cleared, no unknown bits.
		if ((((old & SECURE_ALL_LOCKS) >> 1) & (old ^ arg2)) || ((old & SECURE_ALL_LOCKS) & ~arg2) ||
		    (arg2 & ~(unsigned long)(SECURE_ALL_LOCKS | SECURE_ALL_BITS)) ||
		    cap_capable(current, current->cred, CAP_SETPCAP, 0) != 0)
			return -EPERM;
		new_cred->securebits = (unsigned)arg2;
		return 0;
	}
	case 8:	 // set keep-caps
		if (arg2 > 1)
			return -EINVAL;
		if (cap_secure(new_cred, SECURE_KEEP_CAPS_LOCKED))
			return -EPERM;
		if (arg2)
			new_cred->securebits |= 1u << SECURE_KEEP_CAPS;
		else
			new_cred->securebits &= ~(1u << SECURE_KEEP_CAPS);
		return 0;
	default:
		return -ENOSYS;
	}
}
}  // namespace

extern "C" {

int cap_settime(void) { return capable(CAP_SYS_TIME) ? 0 : -EPERM; }

int cap_ptrace_access_check(task_struct *child, unsigned int)
{
	rcu_read_lock();
	bool subset = cap_issubset(child->real_cred->cap_permitted, current->cred->cap_permitted);
	rcu_read_unlock();
	if (!subset && !capable(CAP_SYS_PTRACE))
		return -EPERM;
	return 0;
}

int cap_ptrace_traceme(task_struct *parent)
{
	rcu_read_lock();
	const cred *pc = parent->real_cred;
	int ret = 0;
	if (!cap_issubset(current->cred->cap_permitted, pc->cap_permitted) &&
	    cap_capable(parent, pc, CAP_SYS_PTRACE, 0) != 0)
		ret = -EPERM;
	rcu_read_unlock();
	return ret;
}

int cap_task_setnice(task_struct *p, int) { return cap_safe_nice(p); }
int cap_task_setioprio(task_struct *p, int) { return cap_safe_nice(p); }
int cap_task_setscheduler(task_struct *p, int, const sched_param *) { return cap_safe_nice(p); }

int cap_capget(task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable, kernel_cap_t *permitted)
{
	rcu_read_lock();
	const cred *c = target->real_cred;
	*effective = c->cap_effective;
	*inheritable = c->cap_inheritable;
	*permitted = c->cap_permitted;
	rcu_read_unlock();
	return 0;
}

int cap_capset(cred *new_cred, const cred *old, const kernel_cap_t *effective, const kernel_cap_t *inheritable,
	       const kernel_cap_t *permitted)
{
	if (cap_capable(current, current->cred, CAP_SETPCAP, 0) != 0 &&
	    !cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_permitted)))
		return -EPERM;
	if (!cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_bset)))
		return -EPERM;
	if (!cap_issubset(*permitted, old->cap_permitted))
		return -EPERM;
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;
	new_cred->cap_effective = *effective;
	new_cred->cap_inheritable = *inheritable;
	new_cred->cap_permitted = *permitted;
	return 0;
}

int cap_task_prctl(int option, unsigned long arg2, unsigned long, unsigned long, unsigned long)
{
	const cred *old = current->cred;
	switch (option) {
	case 23:  // read the bounding set
		if (arg2 > CAP_LAST_CAP)
			return -EINVAL;
		return cap_raised(old->cap_bset, (int)arg2) ? 1 : 0;
	case 27:
		return (int)old->securebits;
	case 7:
		return cap_secure(old, SECURE_KEEP_CAPS) ? 1 : 0;
	case 8:
	case 24:
	case 28:
		break;
	default:
		return -ENOSYS;
	}
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	long err = cap_prctl_on(new_cred, option, arg2);
	if (err) {
		abort_creds(new_cred);
		return (int)err;
	}
	return commit_creds(new_cred);
}

}
