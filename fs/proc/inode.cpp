// /proc inodes: their cache, the inodes of registry entries and their merged lookup, and the
// file operations that keep an open registry file safe while its entry is being removed.
#include "internal.h"

#include <quorv/completion.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/namei.h>
#include <quorv/pid.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

extern "C" {
kmem_cache *proc_inode_cachep;
// /proc/sys inodes hold a table header; without the sysctl tree there is none to drop.
void sysctl_head_put(ctl_table_header *head) __attribute__((weak));
}

namespace {

inode *proc_alloc_inode(super_block *sb)
{
	auto *ei = (proc_inode *)kmem_cache_alloc(proc_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	ei->pid = nullptr;
	ei->fd = 0;
	ei->op.proc_get_link = nullptr;
	ei->pde = nullptr;
	ei->sysctl = nullptr;
	ei->sysctl_entry = nullptr;
	ei->lpde = nullptr;
	inode *inode = &ei->vfs_inode;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	return inode;
}

void proc_destroy_inode(inode *inode)
{
	kmem_cache_free(proc_inode_cachep, PROC_I(inode));
}

void proc_delete_inode(inode *inode)
{
	truncate_inode_pages(&inode->i_data, 0);
	proc_inode *ei = PROC_I(inode);
	put_pid(ei->pid);
	ei->pid = nullptr;
	if (ei->pde)
		de_put(ei->pde);
	if (ei->lpde)
		de_put(ei->lpde);
	ei->pde = ei->lpde = nullptr;
	if (ei->sysctl && sysctl_head_put)
		sysctl_head_put(ei->sysctl);
	ei->sysctl = nullptr;
	clear_inode(inode);
}

void init_once(void *foo)
{
	auto *ei = (proc_inode *)foo;
	inode_init_once(&ei->vfs_inode);
}

// The operation of a live entry, with its user count raised; null and no count when it is gone.
const file_operations *pde_use(proc_dir_entry *pde)
{
	spin_lock(&pde->pde_unload_lock);
	const file_operations *fops = pde->proc_fops;
	if (fops)
		pde->pde_users++;
	spin_unlock(&pde->pde_unload_lock);
	return fops;
}

loff_t proc_reg_llseek(file *file, loff_t offset, int whence)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	const file_operations *fops = pde_use(pde);
	if (!fops)
		return -EINVAL;
	loff_t rv = fops->llseek ? fops->llseek(file, offset, whence)
				 : default_llseek(file, offset, whence);
	pde_users_dec(pde);
	return rv;
}

ssize_t proc_reg_read(file *file, char *buf, size_t count, loff_t *ppos)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	const file_operations *fops = pde_use(pde);
	if (!fops)
		return -EIO;
	ssize_t rv = fops->read ? fops->read(file, buf, count, ppos) : -EIO;
	pde_users_dec(pde);
	return rv;
}

ssize_t proc_reg_write(file *file, const char *buf, size_t count, loff_t *ppos)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	const file_operations *fops = pde_use(pde);
	if (!fops)
		return -EIO;
	ssize_t rv = fops->write ? fops->write(file, buf, count, ppos) : -EIO;
	pde_users_dec(pde);
	return rv;
}

unsigned int proc_reg_poll(file *file, poll_table_struct *pts)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	const file_operations *fops = pde_use(pde);
	if (!fops)
		return DEFAULT_POLLMASK;
	unsigned int rv = fops->poll ? fops->poll(file, pts) : DEFAULT_POLLMASK;
	pde_users_dec(pde);
	return rv;
}

long proc_reg_unlocked_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	const file_operations *fops = pde_use(pde);
	if (!fops)
		return -ENOTTY;
	long rv = -ENOTTY;
	if (fops->unlocked_ioctl) {
		rv = fops->unlocked_ioctl(file, cmd, arg);
		if (rv == -ENOIOCTLCMD)
			rv = -EINVAL;
	} else if (fops->ioctl) {
		lock_kernel();
		rv = fops->ioctl(file->f_path.dentry->d_inode, file, cmd, arg);
		unlock_kernel();
	}
	pde_users_dec(pde);
	return rv;
}

int proc_reg_mmap(file *file, vm_area_struct *vma)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	const file_operations *fops = pde_use(pde);
	if (!fops)
		return -EIO;
	int rv = fops->mmap ? fops->mmap(file, vma) : -EIO;
	pde_users_dec(pde);
	return rv;
}

int proc_reg_open(inode *inode, file *file)
{
	proc_dir_entry *pde = PDE(inode);
	auto *pdeo = (pde_opener *)kmalloc(sizeof(pde_opener), GFP_KERNEL);
	if (!pdeo)
		return -ENOMEM;

	spin_lock(&pde->pde_unload_lock);
	if (!pde->proc_fops) {
		spin_unlock(&pde->pde_unload_lock);
		kfree(pdeo);
		return -EINVAL;
	}
	pde->pde_users++;
	int (*open)(struct inode *, struct file *) = pde->proc_fops->open;
	int (*release)(struct inode *, struct file *) = pde->proc_fops->release;
	spin_unlock(&pde->pde_unload_lock);

	int rv = open ? open(inode, file) : 0;

	spin_lock(&pde->pde_unload_lock);
	if (rv == 0 && release) {
		pdeo->inode = inode;
		pdeo->file = file;
		pdeo->release = release;
		list_add(&pdeo->lh, &pde->pde_openers);
	} else {
		kfree(pdeo);
	}
	spin_unlock(&pde->pde_unload_lock);
	pde_users_dec(pde);
	return rv;
}

pde_opener *find_pde_opener(proc_dir_entry *pde, inode *inode, file *file)
{
	for (pde_opener *pdeo : list_entries(&pde->pde_openers, &pde_opener::lh))
		if (pdeo->inode == inode && pdeo->file == file)
			return pdeo;
	return nullptr;
}

int proc_reg_release(inode *inode, file *file)
{
	proc_dir_entry *pde = PDE(inode);
	spin_lock(&pde->pde_unload_lock);
	pde_opener *pdeo = find_pde_opener(pde, inode, file);
	if (!pde->proc_fops) {
		// The remover has called the release already unless the record is still here.
		if (!pdeo) {
			spin_unlock(&pde->pde_unload_lock);
			return 0;
		}
		list_del(&pdeo->lh);
		spin_unlock(&pde->pde_unload_lock);
		int rv = pdeo->release(inode, file);
		kfree(pdeo);
		return rv;
	}
	pde->pde_users++;
	int (*release)(struct inode *, struct file *) = pde->proc_fops->release;
	if (pdeo) {
		list_del(&pdeo->lh);
		kfree(pdeo);
	}
	spin_unlock(&pde->pde_unload_lock);
	int rv = release ? release(inode, file) : 0;
	pde_users_dec(pde);
	return rv;
}

// A link count of both trees: the local directory adds its own subdirectories.
void proc_fill_nlink(inode *inode, kstat *stat)
{
	proc_dir_entry *de = PDE(inode);
	proc_dir_entry *lde = LPDE(inode);
	if (de && de->nlink)
		stat->nlink = de->nlink;
	if (lde && lde != de && lde->nlink > 1)
		stat->nlink += lde->nlink - 2;
}

}  // namespace

extern "C" {

void *proc_inode_data(const inode *node) { return PDE(node)->data; }

const super_operations proc_sops = {
	.alloc_inode = proc_alloc_inode,
	.destroy_inode = proc_destroy_inode,
	.drop_inode = generic_delete_inode,
	.delete_inode = proc_delete_inode,
	.statfs = simple_statfs,
};

const file_operations proc_reg_file_ops = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
};

void proc_init_inodecache(void)
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(proc_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, init_once);
}

inode *proc_get_inode(super_block *sb, unsigned int ino, proc_dir_entry *de, proc_dir_entry *lde)
{
	inode *inode = iget_locked(sb, ino);
	if (!inode)
		return nullptr;
	if (!(inode->i_state & I_NEW)) {
		// An inode already made keeps the references it holds.
		de_put(de);
		if (lde)
			de_put(lde);
		return inode;
	}

	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	proc_inode *ei = PROC_I(inode);
	ei->fd = 0;
	ei->pde = de;
	ei->lpde = lde;
	if (de->mode) {
		inode->i_mode = de->mode;
		inode->i_uid = de->uid;
		inode->i_gid = de->gid;
	}
	if (de->size)
		inode->i_size = de->size;
	if (de->nlink)
		inode->i_nlink = de->nlink;
	if (de->proc_iops)
		inode->i_op = de->proc_iops;
	if (de->proc_fops)
		inode->i_fop = S_ISREG(inode->i_mode) ? &proc_reg_file_ops : de->proc_fops;
	unlock_new_inode(inode);
	return inode;
}

dentry *proc_lookup_de(proc_dir_entry *de, proc_dir_entry *lde, inode *dir, dentry *dentry)
{
	unsigned int len = dentry->d_name.len;
	const char *name = (const char *)dentry->d_name.name;

	spin_lock(&proc_subdir_lock);
	proc_dir_entry *found = proc_find_child_locked(de, name, len);
	proc_dir_entry *lfound = lde ? proc_find_child_locked(lde, name, len) : nullptr;
	proc_dir_entry *res = found ? found : lfound;
	if (!res) {
		spin_unlock(&proc_subdir_lock);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	de_get(res);
	if (lfound)
		de_get(lfound);
	spin_unlock(&proc_subdir_lock);

	inode *inode = proc_get_inode(dir->i_sb, res->low_ino, res, lfound);
	if (!inode) {
		de_put(res);
		if (lfound)
			de_put(lfound);
		return (struct dentry *)ERR_PTR(-EINVAL);
	}
	dentry->d_op = &proc_dentry_operations;
	d_add(dentry, inode);
	return nullptr;
}

dentry *proc_lookup(inode *dir, dentry *dentry, nameidata *)
{
	return proc_lookup_de(PDE(dir), LPDE(dir), dir, dentry);
}

const inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.setattr = proc_notify_change,
	.getattr = proc_getattr,
};

void *proc_follow_link(dentry *dentry, nameidata *nd)
{
	nd_set_link(nd, (char *)PDE(dentry->d_inode)->data);
	return nullptr;
}

const inode_operations proc_link_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = proc_follow_link,
};

int proc_getattr(vfsmount *, dentry *dentry, kstat *stat)
{
	inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	proc_fill_nlink(inode, stat);
	return 0;
}

int proc_notify_change(dentry *dentry, iattr *iattr)
{
	inode *inode = dentry->d_inode;
	proc_dir_entry *de = PDE(inode);
	// Entries of a local tree keep the attributes they were made with.
	if ((iattr->ia_valid & (ATTR_MODE | ATTR_UID | ATTR_GID)) && de == LPDE(inode))
		return -EPERM;
	int error = inode_change_ok(inode, iattr);
	if (error)
		return error;
	error = inode_setattr(inode, iattr);
	if (error)
		return error;
	de->uid = inode->i_uid;
	de->gid = inode->i_gid;
	de->mode = inode->i_mode;
	return 0;
}


const inode_operations proc_file_inode_operations = {
	.setattr = proc_notify_change,
};

const file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = proc_readdir,
};

int proc_fill_super(super_block *s)
{
	s->s_flags |= MS_NODIRATIME | MS_NOSUID | MS_NOEXEC;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = PROC_SUPER_MAGIC;
	s->s_op = &proc_sops;
	s->s_time_gran = 1;

	ve_struct *ve = get_exec_env();
	proc_dir_entry *local = ve->proc_root ? ve->proc_root : &proc_root;
	de_get(local);
	de_get(&glob_proc_root);
	inode *root_inode = proc_get_inode(s, PROC_ROOT_INO, &glob_proc_root, local);
	if (!root_inode)
		goto out_no_root;
	root_inode->i_uid = 0;
	root_inode->i_gid = 0;
	s->s_root = d_alloc_root(root_inode);
	if (!s->s_root)
		goto out_no_root;
	return 0;

out_no_root:
	printk("proc_read_super: get root inode failed\n");
	if (root_inode)
		iput(root_inode);
	else {
		de_put(&glob_proc_root);
		de_put(local);
	}
	return -ENOMEM;
}
}
