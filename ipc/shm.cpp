// System V shared memory: segments backed by unlinked in-memory files, attach files that share
// the backing file's pages and count attachments through their mapping operations, deferred
// destruction at the last detach, and memory locking.
#include "ctl.h"
#include "set_perm.h"
#include <asm/page_types.h>
#include <quorv/export.h>
#include <quorv/hugetlb.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/ipc.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/shmem_fs.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/swap.h>
#include <quorv/syscalls.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

#define SHM_DEST 01000
#define SHM_LOCKED 02000
#define SHM_HUGETLB 04000
#define SHM_NORESERVE 010000
#define SHM_RDONLY 010000
#define SHM_RND 020000
#define SHM_REMAP 040000
#define SHM_EXEC 0100000
#define SHM_LOCK 11
#define SHM_UNLOCK 12
#define SHM_STAT 13
#define SHM_INFO 14

extern "C" {

struct shmid_kernel {
	kern_ipc_perm shm_perm;
	file *shm_file;
	unsigned long shm_nattch;
	unsigned long shm_segsz;
	long shm_atim;
	long shm_dtim;
	long shm_ctim;
	int shm_cprid;
	int shm_lprid;
	user_struct *mlock_user;
};

struct shm_file_data {
	int id;
	ipc_namespace *ns;
	file *file;
	const vm_operations_struct *vm_ops;
};

struct shmid64_ds {
	ipc64_perm shm_perm;
	u32 shm_segsz;
	u32 shm_atime, __unused1;
	u32 shm_dtime, __unused2;
	u32 shm_ctime, __unused3;
	u32 shm_cpid, shm_lpid;
	u32 shm_nattch;
	u32 __unused4, __unused5;
};
static_assert(sizeof(shmid64_ds) == 84);

struct shmid_ds {
	ipc_perm shm_perm;
	s32 shm_segsz;
	s32 shm_atime, shm_dtime, shm_ctime;
	u16 shm_cpid, shm_lpid;
	u16 shm_nattch;
	u16 shm_unused;
	u32 shm_unused2, shm_unused3;
};
static_assert(sizeof(shmid_ds) == 48);

struct shminfo64 {
	u32 shmmax, shmmin, shmmni, shmseg, shmall;
	u32 __unused1, __unused2, __unused3, __unused4;
};
static_assert(sizeof(shminfo64) == 36);

struct shminfo {
	s32 shmmax, shmmin, shmmni, shmseg, shmall;
};

struct shm_info {
	s32 used_ids;
	u32 shm_tot, shm_rss, shm_swp, swap_attempts, swap_successes;
};
static_assert(sizeof(shm_info) == 24);

extern const file_operations shm_file_operations_huge;
}

namespace {

extern const vm_operations_struct shm_vm_ops;

ipc_ids *shm_ids(ipc_namespace *ns) { return &ns->ids[IPC_SHM_IDS]; }

shmid_kernel *shm_from_perm(kern_ipc_perm *p) { return container_of(p, shmid_kernel, shm_perm); }

shm_file_data *shm_fd(file *f) { return static_cast<shm_file_data *>(f->private_data); }

bool shm_overlaps(mm_struct *mm, unsigned long start, unsigned long end)
{
	vm_area_struct *vma = find_vma(mm, start);
	return vma && vma->vm_start < end;
}

unsigned long shm_pages(unsigned long size) { return (size + PAGE_SIZE - 1) >> PAGE_SHIFT; }

shmid_kernel *shm_lock(ipc_namespace *ns, int id)
{
	kern_ipc_perm *p = ipc_lock(shm_ids(ns), id);
	return IS_ERR(p) ? (shmid_kernel *)p : shm_from_perm(p);
}

shmid_kernel *shm_lock_check(ipc_namespace *ns, int id)
{
	kern_ipc_perm *p = ipc_lock_check(shm_ids(ns), id);
	return IS_ERR(p) ? (shmid_kernel *)p : shm_from_perm(p);
}

void shm_unlock(shmid_kernel *shp) { ipc_unlock(&shp->shm_perm); }

// Called with the registry write-locked and the segment locked; unlocks it.
void shm_destroy(ipc_namespace *ns, shmid_kernel *shp)
{
	ns->shm_tot -= shm_pages(shp->shm_segsz);
	ipc_rmid(shm_ids(ns), &shp->shm_perm);
	shm_unlock(shp);
	if (!is_file_hugepages(shp->shm_file))
		shmem_lock(shp->shm_file, 0, shp->mlock_user);
	else if (shp->mlock_user)
		user_shm_unlock((size_t)shp->shm_file->f_path.dentry->d_inode->i_size, shp->mlock_user);
	fput(shp->shm_file);
	ipc_rcu_putref(shp);
}

// Removal: a segment still attached only loses its key and is destroyed at the last detach.
void do_shm_rmid(ipc_namespace *ns, kern_ipc_perm *ipcp)
{
	shmid_kernel *shp = shm_from_perm(ipcp);
	if (shp->shm_nattch) {
		shp->shm_perm.mode |= SHM_DEST;
		shp->shm_perm.key = IPC_PRIVATE;
		shm_unlock(shp);
	} else {
		shm_destroy(ns, shp);
	}
}

void shm_open(vm_area_struct *vma)
{
	shm_file_data *sfd = shm_fd(vma->vm_file);
	shmid_kernel *shp = shm_lock(sfd->ns, sfd->id);
	if (IS_ERR(shp))
		return;  // cannot happen while an attachment exists
	shp->shm_atim = (long)get_seconds();
	shp->shm_lprid = task_tgid_vnr(current);
	shp->shm_nattch++;
	shm_unlock(shp);
}

void shm_close(vm_area_struct *vma)
{
	shm_file_data *sfd = shm_fd(vma->vm_file);
	ipc_namespace *ns = sfd->ns;
	down_write(&shm_ids(ns)->rw_mutex);
	shmid_kernel *shp = shm_lock(ns, sfd->id);
	if (!IS_ERR(shp)) {
		shp->shm_lprid = task_tgid_vnr(current);
		shp->shm_dtim = (long)get_seconds();
		shp->shm_nattch--;
		if (shp->shm_nattch == 0 && (shp->shm_perm.mode & SHM_DEST))
			shm_destroy(ns, shp);
		else
			shm_unlock(shp);
	}
	up_write(&shm_ids(ns)->rw_mutex);
}

int shm_fault(vm_area_struct *vma, vm_fault *vmf)
{
	return shm_fd(vma->vm_file)->vm_ops->fault(vma, vmf);
}

int shm_mmap(file *f, vm_area_struct *vma)
{
	shm_file_data *sfd = shm_fd(f);
	int ret = sfd->file->f_op->mmap(sfd->file, vma);
	if (ret)
		return ret;
	if (!vma->vm_ops || !vma->vm_ops->fault)
		return -EINVAL;
	sfd->vm_ops = vma->vm_ops;
	vma->vm_ops = &shm_vm_ops;
	shm_open(vma);
	return 0;
}

unsigned long shm_get_unmapped_area(file *f, unsigned long addr, unsigned long len, unsigned long pgoff,
				    unsigned long flags)
{
	file *backing = shm_fd(f)->file;
	return backing->f_op->get_unmapped_area(backing, addr, len, pgoff, flags);
}

int shm_release(inode *, file *f)
{
	shm_file_data *sfd = shm_fd(f);
	put_ipc_ns(sfd->ns);
	f->private_data = nullptr;
	kfree(sfd);
	return 0;
}

int shm_fsync(file *f, dentry *de, int datasync)
{
	shm_file_data *sfd = shm_fd(f);
	if (!sfd->file->f_op->fsync)
		return -EINVAL;
	return sfd->file->f_op->fsync(sfd->file, de, datasync);
}

int shm_more_checks(kern_ipc_perm *ipcp, ipc_params *params)
{
	return shm_from_perm(ipcp)->shm_segsz < params->u.size ? -EINVAL : 0;
}

int shm_associate(kern_ipc_perm *, int) { return 0; }

int newseg(ipc_namespace *ns, ipc_params *params)
{
	s32 key = params->key;
	int shmflg = params->flg;
	size_t size = params->u.size;
	if (size < 1 || size > ns->shm_ctlmax)
		return -EINVAL;
	// A huge-page file is mapped in whole huge pages only: one of the size asked for would be
	// a segment no attach can map. The segment keeps the size asked for.
	size_t file_size = size;
	if (shmflg & SHM_HUGETLB)
		file_size = ALIGN(size, huge_page_size(default_hstate_ptr()));
	if (file_size < size)
		return -EINVAL;
	unsigned long numpages = shm_pages(size);
	if (ns->shm_tot + numpages < ns->shm_tot || ns->shm_tot + numpages > ns->shm_ctlall)
		return -ENOSPC;

	auto *shp = static_cast<shmid_kernel *>(ipc_rcu_alloc(sizeof(shmid_kernel)));
	if (!shp)
		return -ENOMEM;
	*shp = {};
	shp->shm_perm.key = key;
	shp->shm_perm.mode = (u16)(shmflg & S_IRWXUGO);

	char name[64];
	snprintf(name, sizeof(name), "VE%d-SYSV%08x", (int)get_exec_env()->veid, (unsigned)key);
	file *f;
	int error;
	if (shmflg & SHM_HUGETLB) {
		// The huge-page layer may charge the caller's locked memory and names the user.
		f = hugetlb_file_setup(name, file_size, (shmflg & SHM_NORESERVE) ? VM_NORESERVE : 0,
				       &shp->mlock_user, HUGETLB_SHMFS_INODE);
	} else {
		unsigned long acctflag = 0;
		if ((shmflg & SHM_NORESERVE) && sysctl_overcommit_memory != 2)
			acctflag = VM_NORESERVE;
		f = shmem_file_setup(name, (loff_t)size, acctflag);
	}
	if (IS_ERR(f)) {
		error = (int)PTR_ERR(f);
		goto no_file;
	}
	{
		int id = ipc_addid(shm_ids(ns), &shp->shm_perm, ns->shm_ctlmni, params->id);
		if (id < 0) {
			error = id;
			goto no_id;
		}
	}
	shp->shm_cprid = task_tgid_vnr(current);
	shp->shm_lprid = 0;
	shp->shm_atim = shp->shm_dtim = 0;
	shp->shm_ctim = (long)get_seconds();
	shp->shm_segsz = size;
	shp->shm_nattch = 0;
	shp->shm_file = f;
	f->f_path.dentry->d_inode->i_ino = (unsigned long)shp->shm_perm.id;
	ns->shm_tot += numpages;
	error = shp->shm_perm.id;
	shm_unlock(shp);
	return error;

no_id:
	if (is_file_hugepages(f) && shp->mlock_user)
		user_shm_unlock(file_size, shp->mlock_user);
	fput(f);
no_file:
	ipc_rcu_putref(shp);
	return error;
}

const ipc_ops shm_ops = {.getnew = newseg, .associate = shm_associate, .more_checks = shm_more_checks};

int sysvipc_shm_proc_show(seq_file *s, void *it)
{
	shmid_kernel *shp = shm_from_perm(static_cast<kern_ipc_perm *>(it));
	seq_printf(s, "%10d %10d  %4o %10lu %5u %5u  %5lu %5u %5u %5u %5u %10lu %10lu %10lu\n",
		   shp->shm_perm.key, shp->shm_perm.id, shp->shm_perm.mode, shp->shm_segsz,
		   (unsigned)shp->shm_cprid, (unsigned)shp->shm_lprid, shp->shm_nattch, shp->shm_perm.uid,
		   shp->shm_perm.gid, shp->shm_perm.cuid, shp->shm_perm.cgid, (unsigned long)shp->shm_atim,
		   (unsigned long)shp->shm_dtim, (unsigned long)shp->shm_ctim);
	return 0;
}

long copy_shmid_to_user(void __user *buf, shmid64_ds *in, int version)
{
	if (version == IPC_64)
		return copy_to_user(buf, in, sizeof(*in)) ? -EFAULT : 0;
	shmid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->shm_perm, &out.shm_perm);
	out.shm_segsz = (s32)in->shm_segsz;
	out.shm_atime = (s32)in->shm_atime;
	out.shm_dtime = (s32)in->shm_dtime;
	out.shm_ctime = (s32)in->shm_ctime;
	out.shm_cpid = (u16)in->shm_cpid;
	out.shm_lpid = (u16)in->shm_lpid;
	out.shm_nattch = (u16)in->shm_nattch;
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long copy_shmid_from_user(ipc64_perm *out, void __user *buf, int version)
{
	return copy_set_perm_from_user(out, buf, version, &shmid64_ds::shm_perm, &shmid_ds::shm_perm);
}

void shm_get_stat(ipc_namespace *ns, unsigned long *rss, unsigned long *swp)
{
	*rss = *swp = 0;
	ipc_ids *ids = shm_ids(ns);
	int total = 0;
	for (int slot = 0; slot < IPCMNI && total < ids->in_use; slot++) {
		auto *ipc = static_cast<kern_ipc_perm *>(idr_find(&ids->ipcs_idr, slot));
		if (!ipc)
			continue;
		total++;
		shmid_kernel *shp = shm_from_perm(ipc);
		inode *ino = shp->shm_file->f_path.dentry->d_inode;
		if (is_file_hugepages(shp->shm_file)) {
			// Huge pages are counted in base pages and never swapped.
			*rss += pages_per_huge_page(hstate_inode(ino)) * ino->i_mapping->nrpages;
			continue;
		}
		shmem_inode_info *info = SHMEM_I(ino);
		spin_guard guard(&info->lock);
		*rss += ino->i_mapping->nrpages;
		*swp += info->swapped;
	}
}

long shmctl_down(ipc_namespace *ns, int shmid, int cmd, void __user *buf, int version)
{
	ipc64_perm perm = {};
	if (cmd == IPC_SET) {
		if (copy_shmid_from_user(&perm, buf, version))
			return -EFAULT;
	}
	auto remove = [ns](kern_ipc_perm *ipcp) { do_shm_rmid(ns, ipcp); };
	auto set = [&perm](kern_ipc_perm *ipcp) -> long {
		ipc_update_perm(&perm, ipcp);
		shm_from_perm(ipcp)->shm_ctim = (long)get_seconds();
		return 0;
	};
	return ipcctl_down(shm_ids(ns), shmid, cmd, &perm, 0, remove, set);
}

long shmctl_lock(ipc_namespace *ns, int shmid, int cmd)
{
	lru_add_drain_all();
	shmid_kernel *shp = shm_lock_check(ns, shmid);
	if (IS_ERR(shp))
		return PTR_ERR(shp);
	long err = 0;
	if (!capable(CAP_IPC_LOCK)) {
		u32 euid = current->cred->euid;
		if (euid != shp->shm_perm.uid && euid != shp->shm_perm.cuid)
			err = -EPERM;
		else if (cmd == SHM_LOCK && !task_rlimit(current, RLIMIT_MEMLOCK))
			err = -EPERM;
	}
	if (err || is_file_hugepages(shp->shm_file))
		goto out;
	if (cmd == SHM_LOCK) {
		user_struct *user = current->cred->user;
		err = shmem_lock(shp->shm_file, 1, user);
		if (!err && !(shp->shm_perm.mode & SHM_LOCKED)) {
			shp->shm_perm.mode |= SHM_LOCKED;
			shp->mlock_user = user;
		}
	} else {
		shmem_lock(shp->shm_file, 0, shp->mlock_user);
		shp->shm_perm.mode &= (u16)~SHM_LOCKED;
		shp->mlock_user = nullptr;
	}
out:
	shm_unlock(shp);
	return err;
}

}  // namespace

extern "C" {

const file_operations shm_file_operations = {
	.owner = nullptr,
	.mmap = shm_mmap,
	.release = shm_release,
	.fsync = shm_fsync,
};
EXPORT_SYMBOL(shm_file_operations);

// Attachments of huge segments place themselves through the huge-page file's area search.
const file_operations shm_file_operations_huge = {
	.owner = nullptr,
	.mmap = shm_mmap,
	.release = shm_release,
	.fsync = shm_fsync,
	.get_unmapped_area = shm_get_unmapped_area,
};

bool is_file_shm_hugepages(file *f) { return f->f_op == &shm_file_operations_huge; }

void shm_init_ns(ipc_namespace *ns)
{
	ns->shm_ctlmax = SHMMAX;
	ns->shm_ctlall = SHMALL;
	ns->shm_ctlmni = SHMMNI;
	ns->shm_tot = 0;
	ipc_init_ids(shm_ids(ns));
}

void shm_exit_ns(ipc_namespace *ns)
{
	free_ipcs(ns, shm_ids(ns), do_shm_rmid);
	idr_destroy(&shm_ids(ns)->ipcs_idr);
}

void shm_init(void)
{
	shm_init_ns(&init_ipc_ns);
	ipc_init_proc_interface("sysvipc/shm",
				"       key      shmid perms       size  cpid  lpid nattch   uid   gid  cuid  cgid      atime      dtime      ctime\n",
				IPC_SHM_IDS, sysvipc_shm_proc_show);
}

long sys_shmget(int key, size_t size, int shmflg)
{
	ipc_params params = {};
	params.key = key;
	params.flg = shmflg;
	params.u.size = size;
	params.id = -1;
	ipc_namespace *ns = current_ipc_ns();
	return ipcget(ns, shm_ids(ns), &shm_ops, &params);
}

long sys_shmctl(int shmid, int cmd, void __user *buf)
{
	if (cmd < 0 || shmid < 0)
		return -EINVAL;
	int version = ipc_parse_version(&cmd);
	ipc_namespace *ns = current_ipc_ns();
	ipc_ids *ids = shm_ids(ns);

	switch (cmd) {
	case IPC_INFO: {
		shminfo64 info = {};
		info.shmmni = info.shmseg = (u32)ns->shm_ctlmni;
		info.shmmax = (u32)ns->shm_ctlmax;
		info.shmall = (u32)ns->shm_ctlall;
		info.shmmin = 1;
		long err;
		if (version == IPC_64) {
			err = copy_to_user(buf, &info, sizeof(info)) ? -EFAULT : 0;
		} else {
			shminfo old = {};
			old.shmmax = info.shmmax > 0x7fffffffU ? 0x7fffffff : (s32)info.shmmax;
			old.shmmin = (s32)info.shmmin;
			old.shmmni = (s32)info.shmmni;
			old.shmseg = (s32)info.shmseg;
			old.shmall = (s32)info.shmall;
			err = copy_to_user(buf, &old, sizeof(old)) ? -EFAULT : 0;
		}
		if (err)
			return err;
		return ipcctl_info(ids, [] {});
	}
	case SHM_INFO: {
		shm_info info = {};
		long maxid = ipcctl_info(ids, [&] {
			unsigned long rss, swp;
			info.used_ids = ids->in_use;
			shm_get_stat(ns, &rss, &swp);
			info.shm_rss = (u32)rss;
			info.shm_swp = (u32)swp;
			info.shm_tot = (u32)ns->shm_tot;
		});
		if (copy_to_user(buf, &info, sizeof(info)))
			return -EFAULT;
		return maxid;
	}
	case SHM_STAT:
	case IPC_STAT: {
		auto fill = [](kern_ipc_perm *ipcp, shmid64_ds *tbuf) {
			shmid_kernel *shp = shm_from_perm(ipcp);
			tbuf->shm_segsz = (u32)shp->shm_segsz;
			tbuf->shm_atime = (u32)shp->shm_atim;
			tbuf->shm_dtime = (u32)shp->shm_dtim;
			tbuf->shm_ctime = (u32)shp->shm_ctim;
			tbuf->shm_cpid = (u32)shp->shm_cprid;
			tbuf->shm_lpid = (u32)shp->shm_lprid;
			tbuf->shm_nattch = (u32)shp->shm_nattch;
		};
		return ipcctl_stat(ids, shmid, cmd, SHM_STAT, buf, version, &shmid64_ds::shm_perm, fill,
				   copy_shmid_to_user);
	}
	case SHM_LOCK:
	case SHM_UNLOCK:
		return shmctl_lock(ns, shmid, cmd);
	case IPC_RMID:
	case IPC_SET:
		return shmctl_down(ns, shmid, cmd, buf, version);
	default:
		return -EINVAL;
	}
}

long do_shmat(int shmid, char __user *shmaddr, int shmflg, unsigned long *raddr)
{
	if (shmid < 0)
		return -EINVAL;
	unsigned long addr = (unsigned long)shmaddr;
	unsigned long flags;
	if (addr) {
		if (addr & (PAGE_SIZE - 1)) {
			if (shmflg & SHM_RND)
				addr &= PAGE_MASK;
			else
				return -EINVAL;
		}
		flags = MAP_SHARED | MAP_FIXED;
	} else {
		if (shmflg & SHM_REMAP)
			return -EINVAL;
		flags = MAP_SHARED;
	}

	unsigned long prot;
	int acc_mode;
	fmode_t f_mode;
	if (shmflg & SHM_RDONLY) {
		prot = PROT_READ;
		acc_mode = S_IRUGO;
		f_mode = FMODE_READ;
	} else {
		prot = PROT_READ | PROT_WRITE;
		acc_mode = S_IRUGO | S_IWUGO;
		f_mode = FMODE_READ | FMODE_WRITE;
	}
	if (shmflg & SHM_EXEC) {
		prot |= PROT_EXEC;
		acc_mode |= S_IXUGO;
	}

	ipc_namespace *ns = current_ipc_ns();
	shmid_kernel *shp = shm_lock_check(ns, shmid);
	if (IS_ERR(shp))
		return PTR_ERR(shp);
	if (ipcperms(&shp->shm_perm, (short)acc_mode)) {
		shm_unlock(shp);
		return -EACCES;
	}
	path p = shp->shm_file->f_path;
	path_get(&p);
	shp->shm_nattch++;
	unsigned long size = (unsigned long)i_size_read(p.dentry->d_inode);
	shm_unlock(shp);

	long err = -ENOMEM;
	file *f = nullptr;
	auto *sfd = static_cast<shm_file_data *>(kzalloc(sizeof(shm_file_data), GFP_KERNEL));
	if (!sfd) {
		path_put(&p);
		goto out_nattch;
	}
	f = alloc_file(p.mnt, p.dentry, f_mode,
		       is_file_hugepages(shp->shm_file) ? &shm_file_operations_huge : &shm_file_operations);
	if (!f) {
		kfree(sfd);
		path_put(&p);
		goto out_nattch;
	}
	f->private_data = sfd;
	f->f_mapping = shp->shm_file->f_mapping;
	sfd->id = shp->shm_perm.id;
	sfd->ns = get_ipc_ns(ns);
	sfd->file = shp->shm_file;
	sfd->vm_ops = nullptr;

	{
		mm_struct *mm = current->mm;
		down_write(&mm->mmap_sem);
		if (addr && !(shmflg & SHM_REMAP)) {
			err = -EINVAL;
			if (addr + size < addr || shm_overlaps(mm, addr, addr + size))
				goto invalid;
			// Leave room for the stack to grow below its start.
			if (addr < mm->start_stack && addr > mm->start_stack - size - PAGE_SIZE * 5)
				goto invalid;
		}
		{
			unsigned long user_addr = do_mmap(f, addr, size, prot, flags, 0);
			*raddr = user_addr;
			err = 0;
			if (IS_ERR_VALUE(user_addr))
				err = (long)user_addr;
		}
	invalid:
		up_write(&mm->mmap_sem);
	}
	fput(f);

out_nattch:
	down_write(&shm_ids(ns)->rw_mutex);
	shp = shm_lock(ns, shmid);
	if (!IS_ERR(shp)) {
		shp->shm_nattch--;
		if (shp->shm_nattch == 0 && (shp->shm_perm.mode & SHM_DEST))
			shm_destroy(ns, shp);
		else
			shm_unlock(shp);
	}
	up_write(&shm_ids(ns)->rw_mutex);
	return err;
}

long sys_shmat(int shmid, char __user *shmaddr, int shmflg)
{
	unsigned long ret;
	long err = do_shmat(shmid, shmaddr, shmflg, &ret);
	return err ? err : (long)ret;
}

long sys_shmdt(char __user *shmaddr)
{
	unsigned long addr = (unsigned long)shmaddr;
	if (addr & ~PAGE_MASK)
		return -EINVAL;
	mm_struct *mm = current->mm;
	long retval = -EINVAL;
	down_write(&mm->mmap_sem);
	unsigned long size = 0;
	vm_area_struct *vma = find_vma(mm, addr);
	while (vma) {
		vm_area_struct *next = vma->vm_next;
		if (vma->vm_ops == &shm_vm_ops &&
		    vma->vm_start - addr == vma->vm_pgoff << PAGE_SHIFT) {
			size = (unsigned long)i_size_read(vma->vm_file->f_path.dentry->d_inode);
			do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start);
			retval = 0;
			vma = next;
			break;
		}
		vma = next;
	}
	// Pieces of the same attachment split off by mprotect or a partial unmap.
	size = PAGE_ALIGN(size);
	while (vma && (loff_t)(vma->vm_end - addr) <= (loff_t)size) {
		vm_area_struct *next = vma->vm_next;
		if (vma->vm_ops == &shm_vm_ops &&
		    vma->vm_start - addr == vma->vm_pgoff << PAGE_SHIFT)
			do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start);
		vma = next;
	}
	up_write(&mm->mmap_sem);
	return retval;
}

int sysvipc_walk_shm(int (*func)(shmid_kernel *shp, void *arg), void *arg)
{
	ipc_ids *ids = shm_ids(current_ipc_ns());
	int err = 0;
	down_write(&ids->rw_mutex);
	for (int slot = 0; !err; slot++) {
		kern_ipc_perm *perm = ipc_lock_next(ids, &slot);
		if (!perm)
			break;
		err = func(shm_from_perm(perm), arg);
		ipc_unlock(perm);
	}
	up_write(&ids->rw_mutex);
	return err;
}
EXPORT_SYMBOL(sysvipc_walk_shm);

file *sysvipc_setup_shm(s32 key, int id, size_t size, int flags)
{
	ipc_params params = {};
	params.key = key;
	params.flg = flags | IPC_CREAT;
	params.u.size = size;
	params.id = id;
	ipc_namespace *ns = current_ipc_ns();
	int shmid = ipcget(ns, shm_ids(ns), &shm_ops, &params);
	if (shmid < 0)
		return (file *)ERR_PTR(shmid);
	shmid_kernel *shp = shm_lock(ns, shmid);
	if (IS_ERR(shp))
		return (file *)shp;
	file *f = shp->shm_file;
	__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_SEQ_CST);
	shm_unlock(shp);
	return f;
}
EXPORT_SYMBOL(sysvipc_setup_shm);

}

namespace {
const vm_operations_struct shm_vm_ops = {
	.open = shm_open,
	.close = shm_close,
	.fault = shm_fault,
};
}
