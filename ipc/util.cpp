// The common frame of System V objects: sequence-numbered identifiers in a per-kind slot map,
// get-by-key, permission and ownership checks, user permission records and reference-counted
// object memory freed after a grace period.
#include <asm/page_types.h>
#include <quorv/audit.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/highuid.h>
#include <quorv/ipc.h>
#include <quorv/kernel.h>
#include <quorv/nsproxy.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>
#include <quorv/workqueue.h>

namespace {

// Hidden in front of every object: references, where the block came from, and the link
// used once it is freed.
struct ipc_rcu_hdr {
	int refcount;
	int is_vmalloc;
	union {
		rcu_head rcu;
		work_struct work;
	};
} __attribute__((aligned(8)));

ipc_rcu_hdr *container_hdr(void *ptr) { return static_cast<ipc_rcu_hdr *>(ptr) - 1; }

bool rcu_use_vmalloc(int size) { return size + (int)sizeof(ipc_rcu_hdr) > (int)PAGE_SIZE; }

void ipc_schedule_free(rcu_head *head)
{
	kfree(container_of(head, ipc_rcu_hdr, rcu));
}

void ipc_do_vfree(work_struct *work)
{
	vfree(container_of(work, ipc_rcu_hdr, work));
}

// Page-mapped blocks may not be freed from the grace-period callback: hand them to a worker.
void ipc_schedule_vfree(rcu_head *head)
{
	ipc_rcu_hdr *hdr = container_of(head, ipc_rcu_hdr, rcu);
	INIT_WORK(&hdr->work, ipc_do_vfree);
	schedule_work(&hdr->work);
}

const cred *ipc_cred() { return current->cred; }

// The first live object with this key, locked; or null.
kern_ipc_perm *ipc_findkey(ipc_ids *ids, s32 key)
{
	int total = 0;
	for (int slot = 0; total < ids->in_use && slot < IPCMNI; slot++) {
		auto *ipc = static_cast<kern_ipc_perm *>(idr_find(&ids->ipcs_idr, slot));
		if (!ipc)
			continue;
		total++;
		if (ipc->key != key)
			continue;
		ipc_lock_by_ptr(ipc);
		return ipc;
	}
	return nullptr;
}

int ipcget_new(ipc_namespace *ns, ipc_ids *ids, const ipc_ops *ops, ipc_params *params)
{
	int err;
	do {
		if (!idr_pre_get(&ids->ipcs_idr, GFP_KERNEL))
			return -ENOMEM;
		down_write(&ids->rw_mutex);
		err = ops->getnew(ns, params);
		up_write(&ids->rw_mutex);
	} while (err == -EAGAIN);
	return err;
}

int ipc_check_perms(kern_ipc_perm *ipcp, const ipc_ops *ops, ipc_params *params)
{
	if (ipcperms(ipcp, (short)params->flg))
		return -EACCES;
	int err = ops->associate ? ops->associate(ipcp, params->flg) : 0;
	return err ? err : ipcp->id;
}

int ipcget_public(ipc_namespace *ns, ipc_ids *ids, const ipc_ops *ops, ipc_params *params)
{
	int err;
	do {
		bool prealloc = idr_pre_get(&ids->ipcs_idr, GFP_KERNEL) != 0;
		down_write(&ids->rw_mutex);
		kern_ipc_perm *ipcp = ipc_findkey(ids, params->key);
		if (!ipcp) {
			if (!(params->flg & IPC_CREAT))
				err = -ENOENT;
			else if (!prealloc)
				err = -ENOMEM;
			else
				err = ops->getnew(ns, params);
		} else {
			if ((params->flg & IPC_CREAT) && (params->flg & IPC_EXCL))
				err = -EEXIST;
			else {
				err = 0;
				if (ops->more_checks)
					err = ops->more_checks(ipcp, params);
				if (!err)
					err = ipc_check_perms(ipcp, ops, params);
			}
			ipc_unlock(ipcp);
		}
		up_write(&ids->rw_mutex);
	} while (err == -EAGAIN);
	return err;
}

}  // namespace

extern "C" {

void ipc_init_ids(ipc_ids *ids)
{
	init_rwsem(&ids->rw_mutex);
	ids->in_use = 0;
	ids->seq = 0;
	ids->seq_max = 65535;
	idr_init(&ids->ipcs_idr);
}

int ipc_addid(ipc_ids *ids, kern_ipc_perm *newp, int size, int reqid)
{
	if (size > IPCMNI)
		size = IPCMNI;
	if (ids->in_use >= size)
		return -ENOSPC;

	spin_lock_init(&newp->lock);
	newp->deleted = 0;
	rcu_read_lock();
	spin_lock(&newp->lock);

	int id;
	int err;
	if (reqid < 0) {
		err = idr_get_new(&ids->ipcs_idr, newp, &id);
	} else {
		err = idr_get_new_above(&ids->ipcs_idr, newp, reqid % IPCMNI, &id);
		if (!err && id != reqid % IPCMNI) {
			idr_remove(&ids->ipcs_idr, id);
			err = -EEXIST;
		}
	}
	if (!err && id >= IPCMNI) {
		idr_remove(&ids->ipcs_idr, id);
		err = -ENOSPC;
	}
	if (err) {
		spin_unlock(&newp->lock);
		rcu_read_unlock();
		return err;
	}

	ids->in_use++;
	const cred *c = ipc_cred();
	newp->cuid = newp->uid = c->euid;
	newp->gid = newp->cgid = c->egid;

	if (reqid >= 0) {
		newp->seq = (unsigned long)(reqid / IPCMNI);
	} else {
		newp->seq = ids->seq;
		ids->seq = ids->seq == ids->seq_max ? 0 : (u16)(ids->seq + 1);
	}
	newp->id = (int)(newp->seq * IPCMNI + (unsigned long)id);
	return id;
}

void ipc_rmid(ipc_ids *ids, kern_ipc_perm *ipcp)
{
	idr_remove(&ids->ipcs_idr, ipcp->id % IPCMNI);
	ids->in_use--;
	ipcp->deleted = 1;
}

void ipc_lock_by_ptr(kern_ipc_perm *perm)
{
	rcu_read_lock();
	spin_lock(&perm->lock);
}

void ipc_unlock(kern_ipc_perm *perm)
{
	spin_unlock(&perm->lock);
	rcu_read_unlock();
}

kern_ipc_perm *ipc_lock(ipc_ids *ids, int id)
{
	if (id < 0)
		return (kern_ipc_perm *)ERR_PTR(-EINVAL);
	rcu_read_lock();
	auto *out = static_cast<kern_ipc_perm *>(idr_find(&ids->ipcs_idr, id % IPCMNI));
	if (!out) {
		rcu_read_unlock();
		return (kern_ipc_perm *)ERR_PTR(-EINVAL);
	}
	spin_lock(&out->lock);
	// The object may have been removed while we waited for its lock.
	if (out->deleted) {
		spin_unlock(&out->lock);
		rcu_read_unlock();
		return (kern_ipc_perm *)ERR_PTR(-EINVAL);
	}
	return out;
}
EXPORT_SYMBOL(ipc_lock);

kern_ipc_perm *ipc_lock_check(ipc_ids *ids, int id)
{
	kern_ipc_perm *out = ipc_lock(ids, id);
	if (IS_ERR(out))
		return out;
	if ((unsigned long)(id / IPCMNI) != out->seq) {
		ipc_unlock(out);
		return (kern_ipc_perm *)ERR_PTR(-EIDRM);
	}
	return out;
}

kern_ipc_perm *ipc_lock_next(ipc_ids *ids, int *slot)
{
	for (int s = *slot; s < IPCMNI; s++) {
		rcu_read_lock();
		auto *ipc = static_cast<kern_ipc_perm *>(idr_find(&ids->ipcs_idr, s));
		if (ipc) {
			spin_lock(&ipc->lock);
			if (!ipc->deleted) {
				*slot = s;
				return ipc;
			}
			spin_unlock(&ipc->lock);
		}
		rcu_read_unlock();
	}
	return nullptr;
}

int ipcget(ipc_namespace *ns, ipc_ids *ids, const ipc_ops *ops, ipc_params *params)
{
	if (params->key == IPC_PRIVATE)
		return ipcget_new(ns, ids, ops, params);
	return ipcget_public(ns, ids, ops, params);
}

int ipcperms(kern_ipc_perm *ipcp, short flag)
{
	const cred *c = ipc_cred();
	int requested = (flag >> 6) | (flag >> 3) | flag;
	int granted = ipcp->mode;
	if (c->euid == ipcp->cuid || c->euid == ipcp->uid)
		granted >>= 6;
	else if (in_group_p(ipcp->cgid) || in_group_p(ipcp->gid))
		granted >>= 3;
	if ((requested & ~granted & 0007) && !capable(CAP_IPC_OWNER))
		return -1;
	return 0;
}

kern_ipc_perm *ipcctl_pre_down(ipc_ids *ids, int id, int cmd, ipc64_perm *perm, int extra_perm)
{
	down_write(&ids->rw_mutex);
	kern_ipc_perm *ipcp = ipc_lock_check(ids, id);
	if (IS_ERR(ipcp)) {
		up_write(&ids->rw_mutex);
		return ipcp;
	}
	__audit_ipc_obj(ipcp);
	if (cmd == IPC_SET)
		__audit_ipc_set_perm((unsigned long)extra_perm, perm->uid, perm->gid, perm->mode);
	const cred *c = ipc_cred();
	if (c->euid == ipcp->cuid || c->euid == ipcp->uid || capable(CAP_VE_ADMIN))
		return ipcp;
	ipc_unlock(ipcp);
	up_write(&ids->rw_mutex);
	return (kern_ipc_perm *)ERR_PTR(-EPERM);
}

void ipc_update_perm(ipc64_perm *in, kern_ipc_perm *out)
{
	out->uid = in->uid;
	out->gid = in->gid;
	out->mode = (u16)((out->mode & ~S_IRWXUGO) | (in->mode & S_IRWXUGO));
}

void kernel_to_ipc64_perm(kern_ipc_perm *in, ipc64_perm *out)
{
	*out = {};
	out->key = in->key;
	out->uid = in->uid;
	out->gid = in->gid;
	out->cuid = in->cuid;
	out->cgid = in->cgid;
	out->mode = in->mode;
	out->seq = (u16)in->seq;
}

void ipc64_perm_to_ipc_perm(ipc64_perm *in, ipc_perm *out)
{
	out->key = in->key;
	out->uid = high2lowuid(in->uid);
	out->gid = high2lowgid(in->gid);
	out->cuid = high2lowuid(in->cuid);
	out->cgid = high2lowgid(in->cgid);
	out->mode = in->mode;
	out->seq = in->seq;
}

int ipc_parse_version(int *cmd)
{
	if (*cmd & IPC_64) {
		*cmd ^= IPC_64;
		return IPC_64;
	}
	return IPC_OLD;
}

int ipc_get_maxid(ipc_ids *ids)
{
	if (ids->in_use == 0)
		return -1;
	if (ids->in_use == IPCMNI)
		return IPCMNI - 1;
	int max_id = -1;
	int total = 0;
	for (int id = 0; id < IPCMNI && total < ids->in_use; id++) {
		if (idr_find(&ids->ipcs_idr, id)) {
			max_id = id;
			total++;
		}
	}
	return max_id;
}

void *ipc_alloc(int size)
{
	if (size > (int)PAGE_SIZE)
		return ub_vmalloc((unsigned long)size);
	return kmalloc((size_t)size, GFP_KERNEL | GFP_UBC);
}

void ipc_free(void *ptr, int size)
{
	if (size > (int)PAGE_SIZE)
		vfree(ptr);
	else
		kfree(ptr);
}

void *ipc_rcu_alloc(int size)
{
	if (size < 0 || size > 0x7fffffff - (int)sizeof(ipc_rcu_hdr))
		return nullptr;
	ipc_rcu_hdr *hdr;
	int total = size + (int)sizeof(ipc_rcu_hdr);
	if (rcu_use_vmalloc(size)) {
		hdr = static_cast<ipc_rcu_hdr *>(ub_vmalloc((unsigned long)total));
		if (hdr)
			hdr->is_vmalloc = 1;
	} else {
		hdr = static_cast<ipc_rcu_hdr *>(kmalloc((size_t)total, GFP_KERNEL | GFP_UBC));
		if (hdr)
			hdr->is_vmalloc = 0;
	}
	if (!hdr)
		return nullptr;
	hdr->refcount = 1;
	return hdr + 1;
}

void ipc_rcu_getref(void *ptr)
{
	__atomic_add_fetch(&container_hdr(ptr)->refcount, 1, __ATOMIC_SEQ_CST);
}

void ipc_rcu_putref(void *ptr)
{
	ipc_rcu_hdr *hdr = container_hdr(ptr);
	if (__atomic_sub_fetch(&hdr->refcount, 1, __ATOMIC_SEQ_CST) > 0)
		return;
	call_rcu(&hdr->rcu, hdr->is_vmalloc ? ipc_schedule_vfree : ipc_schedule_free);
}

void free_ipcs(ipc_namespace *ns, ipc_ids *ids, void (*free)(ipc_namespace *, kern_ipc_perm *))
{
	down_write(&ids->rw_mutex);
	int slot = 0;
	while (ids->in_use > 0) {
		kern_ipc_perm *perm = ipc_lock_next(ids, &slot);
		if (!perm)
			break;
		free(ns, perm);  // unlocks the object
	}
	up_write(&ids->rw_mutex);
}

}
