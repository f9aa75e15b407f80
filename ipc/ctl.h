// The steps of msgctl, semctl and shmctl that are the same for queues, semaphore sets and
// segments: the limits query, the status copy and the removal or change of owner and mode.
#pragma once

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ipc.h>
#include <quorv/rwsem.h>
#include <quorv/file_mode.h>

// The highest index in use (0 with none), read with fill run under the same read lock so that
// what it counts agrees with the index.
template <class Fill>
long ipcctl_info(ipc_ids *ids, Fill fill)
{
	down_read(&ids->rw_mutex);
	fill();
	int max_id = ipc_get_maxid(ids);
	up_read(&ids->rw_mutex);
	return max_id < 0 ? 0 : max_id;
}

// IPC_STAT, or the kind's stat_cmd, which names the object by index and answers its id: the
// object locked, read permission, its record filled (the owner and mode here, the rest by fill)
// under the lock and copied out with the caller's layout after it.
template <class Ds64, class Fill>
long ipcctl_stat(ipc_ids *ids, int id, int cmd, int stat_cmd, void __user *buf, int version,
		 ipc64_perm Ds64::*perm, Fill fill, long (*copy_out)(void __user *, Ds64 *, int))
{
	kern_ipc_perm *ipcp = cmd == stat_cmd ? ipc_lock(ids, id) : ipc_lock_check(ids, id);
	if (IS_ERR(ipcp))
		return PTR_ERR(ipcp);
	long ret = cmd == stat_cmd ? ipcp->id : 0;
	if (ipcperms(ipcp, S_IRUGO)) {
		ipc_unlock(ipcp);
		return -EACCES;
	}
	Ds64 tbuf = {};
	kernel_to_ipc64_perm(ipcp, &(tbuf.*perm));
	fill(ipcp, &tbuf);
	ipc_unlock(ipcp);
	if (copy_out(buf, &tbuf, version))
		return -EFAULT;
	return ret;
}

// IPC_RMID and IPC_SET after ipcctl_pre_down's checks (perm holds what IPC_SET read): remove
// takes the locked object away; set changes it, and its answer is the call's, with the object
// unlocked after it. The ids' writer lock the checks took is dropped last.
template <class Remove, class Set>
long ipcctl_down(ipc_ids *ids, int id, int cmd, ipc64_perm *perm, int extra_perm, Remove remove,
		 Set set)
{
	kern_ipc_perm *ipcp = ipcctl_pre_down(ids, id, cmd, perm, extra_perm);
	if (IS_ERR(ipcp))
		return PTR_ERR(ipcp);
	long err = 0;
	if (cmd == IPC_RMID) {
		remove(ipcp);
	} else {
		err = set(ipcp);
		ipc_unlock(ipcp);
	}
	up_write(&ids->rw_mutex);
	return err;
}
