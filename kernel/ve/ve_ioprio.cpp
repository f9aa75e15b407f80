// The block-I/O priority of a container, set through its control group's weight.
#include <quorv/blk-cgroup.h>
#include <quorv/errno.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

extern "C" int ve_set_ioprio(int veid, int ioprio)
{
	if ((unsigned)ioprio > 7)
		return -ERANGE;
	int ret = -ESRCH;
	read_lock(&ve_list_lock);
	for (ve_struct *ve : list_entries(&ve_list_head, &ve_struct::ve_list)) {
		if (ve->veid != (envid_t)veid)
			continue;
		// A container whose control group is gone has no weight to set.
		ret = ve->ve_cgroup ? blkiocg_set_weight(ve->ve_cgroup, 200 + 75 * ioprio) : -ESRCH;
		break;
	}
	read_unlock(&ve_list_lock);
	return ret;
}
