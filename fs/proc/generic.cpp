// The /proc entry registry: creating, registering, finding and removing the entries kernel
// code makes for fixed files, directories and links. Entries can be made before /proc can be
// mounted; their default operations come with the file system.
#include "internal.h"

#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/kernel.h>
#include <quorv/libfs.h>
#include <quorv/namei.h>
#include <quorv/uaccess.h>

extern "C" {
DEFINE_SPINLOCK(proc_subdir_lock);

proc_dir_entry proc_root = {
	.low_ino = 1,
	.namelen = 5,
	.name = "/proc",
	.mode = S_IFDIR | S_IRUGO | S_IXUGO,
	.nlink = 2,
	.parent = &proc_root,
	.count = {1},
	.pde_openers = {&proc_root.pde_openers, &proc_root.pde_openers},
};

proc_dir_entry glob_proc_root = {
	.low_ino = 1,
	.namelen = 5,
	.name = "/proc",
	.mode = S_IFDIR | S_IRUGO | S_IXUGO,
	.nlink = 2,
	.parent = &glob_proc_root,
	.count = {1},
	.pde_openers = {&glob_proc_root.pde_openers, &glob_proc_root.pde_openers},
};
EXPORT_SYMBOL(glob_proc_root);
}

namespace {

constexpr int max_inum_id = 0x0fffffff;

// Guards the inode-number allocator.
DEFINE_SPINLOCK(proc_inum_lock);
ida proc_inum_ida;

bool proc_match(unsigned int len, const char *name, const proc_dir_entry *de)
{
	return de->namelen == len && !memcmp(name, de->name, len);
}

proc_dir_entry *find_child_locked(proc_dir_entry *dir, const char *name, unsigned int len)
{
	return proc_find_child_locked(dir, name, len);
}

// Walks every component but the last; gives the directory that holds the last and its name.
int xlate_proc_name(const char *name, proc_dir_entry **ret, const char **residual)
{
	spin_lock(&proc_subdir_lock);
	proc_dir_entry *de = *ret ? *ret : &proc_root;
	const char *cp = name;
	for (;;) {
		const char *slash = strchr(cp, '/');
		if (!slash)
			break;
		de = find_child_locked(de, cp, (unsigned int)(slash - cp));
		if (!de) {
			spin_unlock(&proc_subdir_lock);
			return -ENOENT;
		}
		cp = slash + 1;
	}
	*residual = cp;
	*ret = de;
	spin_unlock(&proc_subdir_lock);
	return 0;
}

int get_inode_number(unsigned int *ino)
{
	int id;
	for (;;) {
		if (!ida_pre_get(&proc_inum_ida, GFP_KERNEL))
			return -ENOMEM;
		spin_lock(&proc_inum_lock);
		int err = ida_get_new(&proc_inum_ida, &id);
		spin_unlock(&proc_inum_lock);
		if (err == -EAGAIN)
			continue;
		if (err)
			return err;
		break;
	}
	if (id > max_inum_id) {
		spin_lock(&proc_inum_lock);
		ida_remove(&proc_inum_ida, id);
		spin_unlock(&proc_inum_lock);
		return -EAGAIN;
	}
	*ino = PROC_DYNAMIC_FIRST + (unsigned int)id;
	return 0;
}

void release_inode_number(unsigned int ino)
{
	spin_lock(&proc_inum_lock);
	ida_remove(&proc_inum_ida, (int)(ino - PROC_DYNAMIC_FIRST));
	spin_unlock(&proc_inum_lock);
}

void fill_default_ops(proc_dir_entry *dp);

int proc_register(proc_dir_entry *dir, proc_dir_entry *dp)
{
	if (get_inode_number(&dp->low_ino))
		return -EAGAIN;
	if (S_ISDIR(dp->mode))
		dir->nlink++;

	spin_lock(&proc_subdir_lock);
	fill_default_ops(dp);
	proc_dir_entry *dup = find_child_locked(dir, dp->name, dp->namelen);
	if (dup) {
		spin_unlock(&proc_subdir_lock);
		WARN(1, "proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
		spin_lock(&proc_subdir_lock);
	}
	dp->parent = dir;
	dp->next = dir->subdir;
	dir->subdir = dp;
	spin_unlock(&proc_subdir_lock);
	return 0;
}

// The record with its name right behind it, zeroed, with the tree's reference.
proc_dir_entry *proc_create_entry(proc_dir_entry **parent, const char *name, umode_t mode,
				  unsigned short nlink)
{
	const char *fn = name;
	if (!name || !*name || xlate_proc_name(name, parent, &fn) != 0)
		return nullptr;
	size_t len = strlen(fn);
	// The name's length has to fit the record's 16-bit field.
	if (!len || len > 0xffff)
		return nullptr;

	auto *ent = (proc_dir_entry *)kzalloc(sizeof(proc_dir_entry) + len + 1, GFP_KERNEL);
	if (!ent)
		return nullptr;
	char *stored = (char *)(ent + 1);
	memcpy(stored, fn, len + 1);
	ent->name = stored;
	ent->namelen = (unsigned short)len;
	ent->mode = mode;
	ent->nlink = nlink;
	ent->count.counter = 1;
	spin_lock_init(&ent->pde_unload_lock);
	INIT_LIST_HEAD(&ent->pde_openers);
	return ent;
}

umode_t file_mode(umode_t mode)
{
	if (S_ISDIR(mode)) {
		if ((mode & S_IALLUGO) == 0)
			mode |= S_IRUGO | S_IXUGO;
	} else {
		if ((mode & S_IFMT) == 0)
			mode |= S_IFREG;
		if ((mode & S_IALLUGO) == 0)
			mode |= S_IRUGO;
	}
	return mode;
}

proc_dir_entry *register_or_free(proc_dir_entry *parent, proc_dir_entry *ent)
{
	if (proc_register(parent, ent) < 0) {
		if (S_ISLNK(ent->mode))
			kfree(ent->data);
		kfree(ent);
		return nullptr;
	}
	return ent;
}

}  // namespace

extern "C" {

proc_dir_entry *create_proc_entry(const char *name, umode_t mode, proc_dir_entry *parent)
{
	mode = file_mode(mode);
	proc_dir_entry *ent = proc_create_entry(&parent, name, mode, S_ISDIR(mode) ? 2 : 1);
	return ent ? register_or_free(parent, ent) : nullptr;
}

proc_dir_entry *proc_create_data(const char *name, umode_t mode, proc_dir_entry *parent,
				 const file_operations *proc_fops, void *data)
{
	mode = file_mode(mode);
	proc_dir_entry *ent = proc_create_entry(&parent, name, mode, S_ISDIR(mode) ? 2 : 1);
	if (!ent)
		return nullptr;
	ent->proc_fops = proc_fops;
	ent->data = data;
	return register_or_free(parent, ent);
}
EXPORT_SYMBOL(proc_create_data);

proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, proc_dir_entry *parent)
{
	proc_dir_entry *ent = proc_create_entry(&parent, name, (umode_t)(S_IFDIR | mode), 2);
	return ent ? register_or_free(parent, ent) : nullptr;
}

proc_dir_entry *proc_mkdir(const char *name, proc_dir_entry *parent)
{
	return proc_mkdir_mode(name, S_IRUGO | S_IXUGO, parent);
}

proc_dir_entry *proc_symlink(const char *name, proc_dir_entry *parent, const char *dest)
{
	proc_dir_entry *ent = proc_create_entry(&parent, name, S_IFLNK | S_IRWXUGO, 1);
	if (!ent)
		return nullptr;
	ent->data = kstrdup(dest, GFP_KERNEL);
	if (!ent->data) {
		kfree(ent);
		return nullptr;
	}
	ent->size = (loff_t)strlen(dest);
	return register_or_free(parent, ent);
}

proc_dir_entry *proc_net_mkdir(net *net, const char *name, proc_dir_entry *parent)
{
	proc_dir_entry *ent = proc_create_entry(&parent, name, S_IFDIR | S_IRUGO | S_IXUGO, 2);
	if (!ent)
		return nullptr;
	ent->data = net;
	return register_or_free(parent, ent);
}

proc_dir_entry *proc_find_child(proc_dir_entry *dir, const char *name, unsigned int len)
{
	spin_lock(&proc_subdir_lock);
	proc_dir_entry *de = find_child_locked(dir, name, len);
	spin_unlock(&proc_subdir_lock);
	return de;
}

void free_proc_entry(proc_dir_entry *de)
{
	// The static roots are never freed.
	if (de->low_ino < PROC_DYNAMIC_FIRST)
		return;
	release_inode_number(de->low_ino);
	if (S_ISLNK(de->mode))
		kfree(de->data);
	kfree(de);
}

proc_dir_entry *de_get(proc_dir_entry *de)
{
	__atomic_add_fetch(&de->count.counter, 1, __ATOMIC_SEQ_CST);
	return de;
}

void de_put(proc_dir_entry *de)
{
	int old = __atomic_load_n(&de->count.counter, __ATOMIC_SEQ_CST);
	for (;;) {
		if (old == 0) {
			printk(KERN_ERR "de_put: entry %s already free!\n", de->name);
			return;
		}
		if (__atomic_compare_exchange_n(&de->count.counter, &old, old - 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			break;
	}
	if (old == 1)
		free_proc_entry(de);
}

void remove_proc_entry(const char *name, proc_dir_entry *parent)
{
	const char *fn = name;
	if (!name || xlate_proc_name(name, &parent, &fn) != 0)
		return;
	unsigned int len = (unsigned int)strlen(fn);

	spin_lock(&proc_subdir_lock);
	proc_dir_entry *de = nullptr;
	for (proc_dir_entry **p = &parent->subdir; *p; p = &(*p)->next) {
		if (proc_match(len, fn, *p)) {
			de = *p;
			*p = de->next;
			de->next = nullptr;
			break;
		}
	}
	spin_unlock(&proc_subdir_lock);
	if (!de)
		return;

	// New callers see no operations; those already inside are waited for.
	spin_lock(&de->pde_unload_lock);
	de->proc_fops = nullptr;
	if (de->pde_users > 0) {
		DECLARE_COMPLETION(c);
		if (!de->pde_unload_completion)
			de->pde_unload_completion = &c;
		spin_unlock(&de->pde_unload_lock);
		wait_for_completion(de->pde_unload_completion);
		spin_lock(&de->pde_unload_lock);
	}
	// Open files get their release now; their own close later finds nothing owed.
	while (!list_empty(&de->pde_openers)) {
		pde_opener *pdeo = list_first_entry(&de->pde_openers, pde_opener, lh);
		list_del(&pdeo->lh);
		spin_unlock(&de->pde_unload_lock);
		pdeo->release(pdeo->inode, pdeo->file);
		kfree(pdeo);
		spin_lock(&de->pde_unload_lock);
	}
	spin_unlock(&de->pde_unload_lock);

	if (S_ISDIR(de->mode))
		parent->nlink--;
	de->nlink = 0;
	WARN(de->subdir, "%s: removing non-empty directory '%s/%s', leaking at least '%s'\n", __func__,
	     de->parent->name, de->name, de->subdir->name);
	de_put(de);
}
EXPORT_SYMBOL(remove_proc_entry);
}

namespace {

// Operations an entry gets by its type when its creator left them empty; the file system
// provides them when it starts, and entries made before then get them at that point.
const proc_entry_defaults *proc_defaults;

void fill_default_ops(proc_dir_entry *dp)
{
	const proc_entry_defaults *d = proc_defaults;
	if (!d)
		return;
	if (S_ISDIR(dp->mode)) {
		if (!dp->proc_iops) {
			dp->proc_fops = d->dir_fops;
			dp->proc_iops = d->dir_iops;
		}
	} else if (S_ISLNK(dp->mode)) {
		if (!dp->proc_iops)
			dp->proc_iops = d->link_iops;
	} else if (S_ISREG(dp->mode)) {
		if (!dp->proc_fops)
			dp->proc_fops = d->file_fops;
		if (!dp->proc_iops)
			dp->proc_iops = d->file_iops;
	}
}

void fill_default_ops_tree(proc_dir_entry *dir)
{
	for (proc_dir_entry *de = dir->subdir; de; de = de->next) {
		fill_default_ops(de);
		if (S_ISDIR(de->mode))
			fill_default_ops_tree(de);
	}
}

}  // namespace

extern "C" {

proc_dir_entry *proc_find_child_locked(proc_dir_entry *dir, const char *name, unsigned int len)
{
	for (proc_dir_entry *de = dir->subdir; de; de = de->next)
		if (de->namelen == len && !memcmp(name, de->name, len))
			return de;
	return nullptr;
}

bool pde_enter(proc_dir_entry *pde)
{
	spin_lock(&pde->pde_unload_lock);
	bool live = pde->proc_fops != nullptr;
	if (live)
		pde->pde_users++;
	spin_unlock(&pde->pde_unload_lock);
	return live;
}

void pde_users_dec(proc_dir_entry *pde)
{
	spin_lock(&pde->pde_unload_lock);
	pde->pde_users--;
	if (pde->pde_unload_completion && pde->pde_users == 0)
		complete(pde->pde_unload_completion);
	spin_unlock(&pde->pde_unload_lock);
}

void proc_set_default_ops(const proc_entry_defaults *defaults)
{
	spin_lock(&proc_subdir_lock);
	proc_defaults = defaults;
	fill_default_ops_tree(&glob_proc_root);
	fill_default_ops_tree(&proc_root);
	spin_unlock(&proc_subdir_lock);
}
}
