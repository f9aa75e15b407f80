// Reading and setting the caller's resource limits.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/resource.h>
#include <quorv/posix-timers.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>

namespace {
// The limits live in the process's signal record, guarded by its leader's task lock.
rlimit read_limit(unsigned int resource)
{
	task_struct *leader = current->group_leader;
	spin_lock(&leader->alloc_lock);
	rlimit value = leader->signal->rlim[resource];
	spin_unlock(&leader->alloc_lock);
	return value;
}
}  // namespace

extern "C" {
long sys_getrlimit(unsigned int resource, rlimit __user *rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	rlimit value = read_limit(resource);
	return copy_to_user(rlim, &value, sizeof(value)) ? -EFAULT : 0;
}

long sys_old_getrlimit(unsigned int resource, rlimit __user *rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	rlimit value = read_limit(resource);
	// Old programs take the values as signed.
	if (value.rlim_cur > 0x7fffffff)
		value.rlim_cur = 0x7fffffff;
	if (value.rlim_max > 0x7fffffff)
		value.rlim_max = 0x7fffffff;
	return copy_to_user(rlim, &value, sizeof(value)) ? -EFAULT : 0;
}

long sys_setrlimit(unsigned int resource, rlimit __user *rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	rlimit value;
	if (copy_from_user(&value, rlim, sizeof(value)))
		return -EFAULT;
	if (value.rlim_cur > value.rlim_max)
		return -EINVAL;
	rlimit old = read_limit(resource);
	if (value.rlim_max > old.rlim_max && !capable(CAP_SYS_RESOURCE))
		return -EPERM;
	if (resource == RLIMIT_NOFILE && value.rlim_max > (unsigned long)sysctl_nr_open)
		return -EPERM;
	// A CPU limit of 0 would never let the process run to see its signal.
	if (resource == RLIMIT_CPU && value.rlim_cur == 0)
		value.rlim_cur = 1;

	task_struct *leader = current->group_leader;
	spin_lock(&leader->alloc_lock);
	leader->signal->rlim[resource] = value;
	spin_unlock(&leader->alloc_lock);
	// The tick's cached PROF expiry must see the new limit.
	if (resource == RLIMIT_CPU && value.rlim_cur != RLIM_INFINITY)
		update_rlimit_cpu(value.rlim_cur);
	return 0;
}
}
