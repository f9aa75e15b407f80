// Kernel-internal tmpfs objects: unlinked files on the container's internal mount backing shared
// memory segments and shared anonymous mappings, and locking such segments in memory.
#include <quorv/beancounter.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/pagemap.h>
#include <quorv/percpu_counter.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/shmem_fs.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/ve.h>

#include "shmem_internal.h"

namespace {

// Builds nameless files on the internal mount and keeps the memory accounts that go with them.
// Unless VM_NORESERVE is set, the full size is committed up front; shmem_unacct_size returns it
// while no inode is attached, and the inode's deletion does so afterwards. shmem_zero_setup puts
// such a file behind a mapping, and shmem_lock charges a segment as locked, with VM_LOCKED
// recording that the charge is held.
long size_to_pages(loff_t size) { return (long)((size + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT); }

int shmem_acct_size(unsigned long flags, loff_t size)
{
	if (flags & VM_NORESERVE)
		return 0;
	// With 4096-byte pages, 4097 bytes count as (4097 + 4095) >> 12 = 2 pages, and 0 bytes as
	// none.
	return cap_vm_enough_memory(current->mm, size_to_pages(size));
}

void shmem_unacct_size(unsigned long flags, loff_t size)
{
	if (!(flags & VM_NORESERVE))
		percpu_counter_add(&vm_committed_as, -size_to_pages(size));
}

}  // namespace

extern "C" {

file *shmem_file_setup(const char *name, loff_t size, unsigned long flags)
{
	vfsmount *mnt = get_exec_env()->shmem_mnt;
	if (!mnt)
		return static_cast<file *>(ERR_PTR(-ENOENT));
	// The error that start-up stored in place of the mount is passed on unchanged.
	if (IS_ERR(mnt))
		return reinterpret_cast<file *>(mnt);
	if (size < 0 || size > SHMEM_MAX_BYTES)
		return static_cast<file *>(ERR_PTR(-EINVAL));
	if (shmem_acct_size(flags, size))
		return static_cast<file *>(ERR_PTR(-ENOMEM));

	int error = -ENOMEM;
	qstr this_name = {.hash = 0, .len = (unsigned)strlen(name), .name = (const unsigned char *)name};
	dentry *root = mnt->mnt_root;
	dentry *dentry = d_alloc(root, &this_name);
	if (!dentry)
		goto put_memory;

	{
		error = -ENFILE;
		file *f = get_empty_filp();
		if (!f)
			goto put_dentry;

		error = -ENOSPC;
		inode *inode = shmem_get_inode(root->d_sb, S_IFREG | S_IRWXUGO, 0, flags);
		if (!inode)
			goto close_file_noinode;

		d_instantiate(dentry, inode);
		// Set before the charge, which works from i_size, and before any failure, since deletion
		// computes the commitment to return from it.
		inode->i_size = size;
		inode->i_nlink = 0;  // no name: it goes with the last reference
		if (size) {
			error = shmem_charge_extent(inode);
			if (error)
				goto close_file;
		}
		init_file(f, mntget(mnt), dentry, FMODE_WRITE | FMODE_READ, &shmem_file_operations);
		return f;

	close_file:
		// the inode is attached: its deletion returns the commitment
		put_filp(f);
		dput(dentry);
		return static_cast<file *>(ERR_PTR(error));
	close_file_noinode:
		put_filp(f);
	}
put_dentry:
	dput(dentry);
put_memory:
	shmem_unacct_size(flags, size);
	return static_cast<file *>(ERR_PTR(error));
}

int shmem_zero_setup(vm_area_struct *vma)
{
	loff_t size = (loff_t)(vma->vm_end - vma->vm_start);
	file *f = shmem_file_setup("dev/zero", size, vma->vm_flags);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);

	// A writable mapping that had no file gives back its unused private-memory charge for the
	// whole range.
	if (vma->vm_file)
		fput(vma->vm_file);
	else if (vma->vm_flags & VM_WRITE)
		__ub_unused_privvm_dec(vma->vm_mm, (long)(size >> PAGE_SHIFT));
	vma->vm_file = f;
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

int shmem_lock(file *f, int lock, user_struct *user)
{
	inode *inode = f->f_path.dentry->d_inode;
	shmem_inode_info *info = SHMEM_I(inode);
	int retval = -ENOMEM;

	spin_lock(&info->lock);
	if (lock && !(info->flags & VM_LOCKED)) {
		if (ub_lockedshm_charge(info, (unsigned long)inode->i_size))
			goto out_nomem;
		// Both charges must succeed. If the second fails the first is undone, so a failed lock
		// leaves neither charge nor flag.
		if (!user_shm_lock((size_t)inode->i_size, user)) {
			ub_lockedshm_uncharge(info, (unsigned long)inode->i_size);
			goto out_nomem;
		}
		info->flags |= VM_LOCKED;
		mapping_set_unevictable(f->f_mapping);
	}
	// Locking twice, unlocking what is not locked, or unlocking with a null user changes nothing
	// and returns 0.
	if (!lock && (info->flags & VM_LOCKED) && user) {
		ub_lockedshm_uncharge(info, (unsigned long)inode->i_size);
		user_shm_unlock((size_t)inode->i_size, user);
		info->flags &= ~VM_LOCKED;
		mapping_clear_unevictable(f->f_mapping);
		// Clearing the mapping's flag does not move pages already set aside as unevictable; the
		// scan does.
		scan_mapping_unevictable_pages(f->f_mapping);
	}
	retval = 0;

out_nomem:
	spin_unlock(&info->lock);
	return retval;
}

}  // extern "C"
