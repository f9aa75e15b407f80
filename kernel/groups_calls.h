// The getgroups and setgroups calls, for both id widths: only the copy of each id differs.
#pragma once

#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/sched.h>

// The caller's supplementary groups into list (gidsetsize 0: only their number).
template <typename Id>
long getgroups_as(int gidsetsize, Id __user *list, int (*copy_out)(Id __user *, const group_info *))
{
	if (gidsetsize < 0)
		return -EINVAL;
	const group_info *gi = current->cred->group_info;
	int count = gi->ngroups;
	if (gidsetsize) {
		if (count > gidsetsize)
			return -EINVAL;
		if (copy_out(list, gi))
			return -EFAULT;
	}
	return count;
}

// New supplementary groups for the caller, read from list.
template <typename Id>
long setgroups_as(int gidsetsize, Id __user *list, int (*copy_in)(group_info *, const Id __user *))
{
	if (!capable(CAP_SETGID))
		return -EPERM;
	if ((unsigned)gidsetsize > NGROUPS_MAX)
		return -EINVAL;
	group_info *gi = groups_alloc(gidsetsize);
	if (!gi)
		return -ENOMEM;
	int retval = copy_in(gi, list);
	if (!retval)
		retval = set_current_groups(gi);
	put_group_info(gi);
	return retval;
}
