// The /proc entry registry: creating, registering, finding and removing the entries kernel
// code makes for fixed files, directories and links, the merged lookup and listing of the
// global and local trees, and the old one-page read and write interface.
#include "internal.h"

#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/errno.h>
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
}

namespace {

constexpr int max_inum_id = 0x0fffffff;

// Guards subdir, next and parent of every entry in both trees.
DEFINE_SPINLOCK(proc_subdir_lock);
// Guards the inode-number allocator.
DEFINE_SPINLOCK(proc_inum_lock);
ida proc_inum_ida;

bool proc_match(unsigned int len, const char *name, const proc_dir_entry *de)
{
	return de->namelen == len && !memcmp(name, de->name, len);
}

proc_dir_entry *find_child_locked(proc_dir_entry *dir, const char *name, unsigned int len)
{
	for (proc_dir_entry *de = dir->subdir; de; de = de->next)
		if (proc_match(len, name, de))
			return de;
	return nullptr;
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

int proc_register(proc_dir_entry *dir, proc_dir_entry *dp)
{
	if (get_inode_number(&dp->low_ino))
		return -EAGAIN;
	if (S_ISDIR(dp->mode)) {
		if (!dp->proc_iops) {
			dp->proc_fops = &proc_dir_operations;
			dp->proc_iops = &proc_dir_inode_operations;
		}
		dir->nlink++;
	} else if (S_ISLNK(dp->mode)) {
		if (!dp->proc_iops)
			dp->proc_iops = &proc_link_inode_operations;
	} else if (S_ISREG(dp->mode)) {
		if (!dp->proc_fops)
			dp->proc_fops = &proc_file_operations;
		if (!dp->proc_iops)
			dp->proc_iops = &proc_file_inode_operations;
	}

	spin_lock(&proc_subdir_lock);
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
}

namespace {

// Unused registry dentries are not kept: the entry may go at any time.
int proc_delete_dentry(dentry *)
{
	return 1;
}

constexpr loff_t proc_max_pos = 0x7fffffff;
// read_proc is asked for less than a page so that its overruns stay inside the buffer.
constexpr int proc_block_size = 3072;

ssize_t __proc_file_read(file *file, char *buf, size_t nbytes, loff_t *ppos, proc_dir_entry *dp)
{
	ssize_t retval = 0;
	int eof = 0;
	loff_t pos = *ppos;

	if (pos > proc_max_pos)
		return 0;
	if (nbytes > (size_t)(proc_max_pos - pos))
		nbytes = (size_t)(proc_max_pos - pos);

	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;

	while (nbytes > 0 && !eof) {
		int count = (int)min_t(size_t, proc_block_size, nbytes);
		char *start = nullptr;
		int n;
		if (dp->read_proc)
			n = dp->read_proc(page, &start, (long)pos, count, &eof, dp->data);
		else
			break;
		if (n == 0)
			break;
		if (n < 0) {
			if (retval == 0)
				retval = n;
			break;
		}

		loff_t advance;
		bool by_record = false;
		if (!start) {
			// The whole file up to n lies in the page from its beginning.
			if (n > (int)PAGE_SIZE) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = PAGE_SIZE;
			}
			n -= (int)min_t(loff_t, n, pos);
			if (n <= 0)
				break;
			if (n > count)
				n = count;
			start = page + pos;
			advance = n;
		} else if (start < page) {
			// Record-oriented: the position moves by the start value, not by the bytes.
			if (n > (int)PAGE_SIZE) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = PAGE_SIZE;
			}
			if (n > count) {
				printk(KERN_WARNING "proc_file_read: Read count exceeded\n");
				n = count;
			}
			advance = (loff_t)(unsigned long)start;
			by_record = true;
			start = page;
		} else {
			if (start >= page + PAGE_SIZE) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				break;
			}
			if (n > (int)(page + PAGE_SIZE - start)) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = (int)(page + PAGE_SIZE - start);
			}
			if (n > count)
				n = count;
			advance = n;
		}

		unsigned long left = copy_to_user(buf, start, (unsigned long)n);
		if (left == (unsigned long)n) {
			if (retval == 0)
				retval = -EFAULT;
			break;
		}
		if (!by_record)
			advance = n - (loff_t)left;
		n -= (int)left;
		pos += advance;
		nbytes -= (size_t)n;
		buf += n;
		retval += n;
		if (left)
			break;
	}
	*ppos = pos;
	free_page((unsigned long)page);
	return retval;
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

const dentry_operations proc_dentry_operations = {
	.d_delete = proc_delete_dentry,
};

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

dentry *proc_lookup_de(proc_dir_entry *de, proc_dir_entry *lde, inode *dir, dentry *dentry)
{
	unsigned int len = dentry->d_name.len;
	const char *name = (const char *)dentry->d_name.name;

	spin_lock(&proc_subdir_lock);
	proc_dir_entry *found = find_child_locked(de, name, len);
	proc_dir_entry *lfound = lde ? find_child_locked(lde, name, len) : nullptr;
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

int proc_readdir_de(proc_dir_entry *de, proc_dir_entry *lde, file *filp, void *dirent,
		    filldir_t filldir)
{
	dentry *d = filp->f_path.dentry;
	inode *inode = d->d_inode;
	unsigned int ino = (unsigned int)inode->i_ino;
	loff_t i = filp->f_pos;

	if (i == 0) {
		if (filldir(dirent, ".", 1, i, ino, DT_DIR) < 0)
			return 0;
		filp->f_pos = ++i;
	}
	if (i == 1) {
		if (filldir(dirent, "..", 2, i, d->d_parent->d_inode->i_ino, DT_DIR) < 0)
			return 0;
		filp->f_pos = ++i;
	}
	i -= 2;

	if (lde == de)
		lde = nullptr;
	spin_lock(&proc_subdir_lock);
	// The global children first, then the local ones no global child shadows.
	for (int pass = 0; pass < 2; pass++) {
		proc_dir_entry *dir = pass == 0 ? de : lde;
		if (!dir)
			continue;
		proc_dir_entry *p = dir->subdir;
		while (p) {
			if (pass == 1 && find_child_locked(de, p->name, p->namelen)) {
				p = p->next;
				continue;
			}
			if (i > 0) {
				i--;
				p = p->next;
				continue;
			}
			de_get(p);
			spin_unlock(&proc_subdir_lock);
			if (filldir(dirent, p->name, p->namelen, filp->f_pos, p->low_ino,
				    (unsigned)(p->mode >> 12)) < 0) {
				de_put(p);
				return 0;
			}
			spin_lock(&proc_subdir_lock);
			filp->f_pos++;
			proc_dir_entry *next = p->next;
			de_put(p);
			p = next;
		}
	}
	spin_unlock(&proc_subdir_lock);
	return 1;
}

int proc_readdir(file *filp, void *dirent, filldir_t filldir)
{
	inode *inode = filp->f_path.dentry->d_inode;
	return proc_readdir_de(PDE(inode), LPDE(inode), filp, dirent, filldir);
}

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

void *proc_follow_link(dentry *dentry, nameidata *nd)
{
	nd_set_link(nd, (char *)PDE(dentry->d_inode)->data);
	return nullptr;
}

ssize_t proc_file_read(file *file, char *buf, size_t nbytes, loff_t *ppos)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	if (!pde_enter(pde))
		return -EIO;
	ssize_t rv = __proc_file_read(file, buf, nbytes, ppos, pde);
	pde_users_dec(pde);
	return rv;
}

ssize_t proc_file_write(file *file, const char *buffer, size_t count, loff_t *)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	if (!pde->write_proc)
		return -EIO;
	if (!pde_enter(pde))
		return -EIO;
	ssize_t rv = pde->write_proc(file, buffer, count, pde->data);
	pde_users_dec(pde);
	return rv;
}

loff_t proc_file_lseek(file *file, loff_t offset, int orig)
{
	switch (orig) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0 || offset > proc_max_pos)
			return -EINVAL;
		file->f_pos = offset;
		return offset;
	default:
		return -EINVAL;
	}
}

const file_operations proc_file_operations = {
	.llseek = proc_file_lseek,
	.read = proc_file_read,
	.write = proc_file_write,
};

const inode_operations proc_file_inode_operations = {
	.setattr = proc_notify_change,
};

const file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = proc_readdir,
};

const inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.setattr = proc_notify_change,
	.getattr = proc_getattr,
};

const inode_operations proc_link_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = proc_follow_link,
};
}
