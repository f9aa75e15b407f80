// /proc/sys: the registered tunables tables as a directory tree. Inodes are made on lookup and
// listing; each counts the table header it came from, and every operation enters the header
// first, so a table being unregistered can no longer be entered through its files.
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/namei.h>
#include <quorv/proc_fs.h>
#include <quorv/stat.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

#include "internal.h"

namespace {

inode *proc_sys_make_inode(super_block *sb, ctl_table_header *head, ctl_table *table)
{
	inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	sysctl_head_get(head);
	proc_inode *ei = PROC_I(inode);
	ei->sysctl = head;
	ei->sysctl_entry = table;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	inode->i_flags |= S_PRIVATE;
	inode->i_mode = table->mode;
	if (!table->child) {
		inode->i_mode |= S_IFREG;
		inode->i_op = &proc_sys_inode_operations;
		inode->i_fop = &proc_sys_file_operations;
	} else {
		inode->i_mode |= S_IFDIR;
		inode->i_nlink = 0;
		inode->i_op = &proc_sys_dir_operations;
		inode->i_fop = &proc_sys_dir_file_operations;
	}
	return inode;
}

ctl_table_header *grab_header(inode *inode)
{
	if (PROC_I(inode)->sysctl)
		return sysctl_head_grab(PROC_I(inode)->sysctl);
	return sysctl_head_next(nullptr);
}

// The table a directory inode lists: its entry's children, or the root tables.
ctl_table *dir_table(inode *inode, ctl_table_header *head)
{
	ctl_table *table = PROC_I(inode)->sysctl_entry;
	if (!table)
		return head->ctl_table;
	return table->child;
}

ctl_table *find_in_table(ctl_table *p, const qstr *name)
{
	for (; p->ctl_name || p->procname; p++) {
		if (!p->procname)
			continue;
		size_t len = strlen(p->procname);
		if (len != name->len)
			continue;
		if (memcmp(p->procname, name->name, len) != 0)
			continue;
		return p;
	}
	return nullptr;
}

ssize_t proc_sys_call_handler(file *filp, void __user *buf, size_t count, loff_t *ppos, int write)
{
	inode *inode = filp->f_path.dentry->d_inode;
	ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return PTR_ERR(head);
	if (!head)
		return -ENOENT;
	ctl_table *table = PROC_I(inode)->sysctl_entry;
	ssize_t error;
	if (!table || sysctl_perm(head->root, table, write ? MAY_SYSCTL_WRITE : MAY_SYSCTL_READ)) {
		error = -EPERM;
	} else if (!table->proc_handler) {
		error = -EINVAL;
	} else {
		size_t res = count;
		int r = table->proc_handler(table, write, buf, &res, ppos);
		error = r ? r : (ssize_t)res;
	}
	sysctl_head_finish(head);
	return error;
}

int proc_sys_fill_cache(file *filp, void *dirent, filldir_t filldir, ctl_table_header *head,
			ctl_table *table)
{
	dentry *dir = filp->f_path.dentry;
	const char *name = table->procname;
	unsigned len = (unsigned)strlen(name);
	qstr qname;
	qname.name = reinterpret_cast<const unsigned char *>(name);
	qname.len = len;
	qname.hash = full_name_hash(qname.name, len);

	unsigned long ino = 0;
	unsigned type = table->child ? DT_DIR : DT_REG;
	dentry *child = d_lookup(dir, &qname);
	if (!child) {
		dentry *fresh = d_alloc(dir, &qname);
		if (!fresh)
			return -ENOMEM;
		inode *inode = proc_sys_make_inode(dir->d_sb, head, table);
		if (!inode) {
			dput(fresh);
			return -ENOMEM;
		}
		fresh->d_op = &proc_sys_dentry_operations;
		d_add(fresh, inode);
		child = fresh;
	}
	if (child->d_inode) {
		ino = child->d_inode->i_ino;
		type = (child->d_inode->i_mode >> 12) & 15;
	}
	dput(child);
	if (!ino)
		ino = 1;
	return !!filldir(dirent, name, (int)len, filp->f_pos, ino, type);
}

int scan(ctl_table_header *head, ctl_table *table, unsigned long *pos, file *filp, void *dirent,
	 filldir_t filldir)
{
	for (; table->ctl_name || table->procname; table++, (*pos)++) {
		if (!table->procname)
			continue;
		if ((loff_t)*pos < filp->f_pos)
			continue;
		int res = proc_sys_fill_cache(filp, dirent, filldir, head, table);
		if (res)
			return res;
		filp->f_pos = (loff_t)*pos + 1;
	}
	return 0;
}

}  // namespace

extern "C" {

dentry *proc_sys_lookup(inode *dir, dentry *dentry, nameidata *)
{
	ctl_table_header *head = grab_header(dir);
	if (IS_ERR(head))
		return ERR_CAST(head);
	if (!head)
		return ERR_PTR(-ENOENT);

	struct dentry *err = ERR_PTR(-ENOENT);
	ctl_table_header *h = nullptr;
	ctl_table *table = dir_table(dir, head);
	ctl_table *p = nullptr;
	inode *inode;
	if (!table) {
		WARN_ON(1);
		goto out;
	}
	p = find_in_table(table, &dentry->d_name);
	if (!p) {
		for (h = sysctl_head_next(nullptr); h; h = sysctl_head_next(h)) {
			if (h->attached_to != table)
				continue;
			p = find_in_table(h->attached_by, &dentry->d_name);
			if (p)
				break;
		}
	}
	if (!p)
		goto out;

	inode = proc_sys_make_inode(dir->i_sb, h ? h : head, p);
	if (h)
		sysctl_head_finish(h);
	err = ERR_PTR(-ENOMEM);
	if (!inode)
		goto out;
	err = nullptr;
	dentry->d_op = &proc_sys_dentry_operations;
	d_add(dentry, inode);
out:
	sysctl_head_finish(head);
	return err;
}

int proc_sys_readdir(file *filp, void *dirent, filldir_t filldir)
{
	dentry *dentry = filp->f_path.dentry;
	inode *inode = dentry->d_inode;
	ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	if (!head)
		return -ENOENT;

	int ret = 0;
	unsigned long pos;
	ctl_table *table = dir_table(inode, head);
	if (!table) {
		ret = -ENOTDIR;
		goto out;
	}
	if (filp->f_pos == 0) {
		if (filldir(dirent, ".", 1, filp->f_pos, inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		if (filldir(dirent, "..", 2, filp->f_pos, dentry->d_parent->d_inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos++;
	}
	pos = 2;
	ret = scan(head, table, &pos, filp, dirent, filldir);
	if (ret)
		goto out;
	for (ctl_table_header *h = sysctl_head_next(nullptr); h; h = sysctl_head_next(h)) {
		if (h->attached_to != table)
			continue;
		ret = scan(h, h->attached_by, &pos, filp, dirent, filldir);
		if (ret) {
			sysctl_head_finish(h);
			break;
		}
	}
out:
	sysctl_head_finish(head);
	// A full buffer is not an error: the position says where to go on.
	return ret == 1 ? 0 : ret;
}

ssize_t proc_sys_read(file *filp, char __user *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(filp, buf, count, ppos, 0);
}

ssize_t proc_sys_write(file *filp, const char __user *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(filp, const_cast<char __user *>(buf), count, ppos, 1);
}

int proc_sys_permission(inode *inode, int mask)
{
	if ((mask & MAY_EXEC) && S_ISREG(inode->i_mode))
		return -EACCES;
	ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	if (!head)
		return -ENOENT;
	ctl_table *table = PROC_I(inode)->sysctl_entry;
	int error;
	if (!table)
		error = (mask & MAY_WRITE) ? -EACCES : 0;
	else
		error = sysctl_perm(head->root, table, mask & 7);
	sysctl_head_finish(head);
	return error;
}

int proc_sys_setattr(dentry *dentry, iattr *attr)
{
	if (attr->ia_valid & (ATTR_MODE | ATTR_UID | ATTR_GID))
		return -EPERM;
	inode *inode = dentry->d_inode;
	int error = inode_change_ok(inode, attr);
	if (!error)
		error = inode_setattr(inode, attr);
	return error;
}

int proc_sys_getattr(vfsmount *, dentry *dentry, kstat *stat)
{
	inode *inode = dentry->d_inode;
	ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	if (!head)
		return -ENOENT;
	ctl_table *table = PROC_I(inode)->sysctl_entry;
	generic_fillattr(inode, stat);
	if (table)
		stat->mode = (umode_t)((stat->mode & S_IFMT) | table->mode);
	sysctl_head_finish(head);
	return 0;
}

int proc_sys_revalidate(dentry *dentry, nameidata *)
{
	if (!dentry->d_inode || !PROC_I(dentry->d_inode)->sysctl)
		return 1;
	return !PROC_I(dentry->d_inode)->sysctl->unregistering;
}

int proc_sys_delete(dentry *dentry)
{
	if (!dentry->d_inode || !PROC_I(dentry->d_inode)->sysctl)
		return 0;
	return !!PROC_I(dentry->d_inode)->sysctl->unregistering;
}

// 0 when the names match and the candidate's table is visible to the caller.
int proc_sys_compare(dentry *, qstr *cand, qstr *name)
{
	if (cand->len != name->len)
		return 1;
	if (memcmp(cand->name, name->name, name->len))
		return 1;
	dentry *candidate = container_of(cand, struct dentry, d_name);
	if (!candidate->d_inode || !PROC_I(candidate->d_inode)->sysctl)
		return 0;
	return !sysctl_is_seen(PROC_I(candidate->d_inode)->sysctl);
}

const file_operations proc_sys_file_operations = {
	.read = proc_sys_read,
	.write = proc_sys_write,
};

const file_operations proc_sys_dir_file_operations = {
	.read = generic_read_dir,
	.readdir = proc_sys_readdir,
};

const inode_operations proc_sys_inode_operations = {
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

const inode_operations proc_sys_dir_operations = {
	.lookup = proc_sys_lookup,
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

const dentry_operations proc_sys_dentry_operations = {
	.d_revalidate = proc_sys_revalidate,
	.d_compare = proc_sys_compare,
	.d_delete = proc_sys_delete,
};

int proc_sys_init(void)
{
	proc_dir_entry *proc_sys_root = proc_mkdir("sys", &glob_proc_root);
	if (!proc_sys_root)
		return -ENOMEM;
	proc_sys_root->proc_iops = &proc_sys_dir_operations;
	proc_sys_root->proc_fops = &proc_sys_dir_file_operations;
	proc_sys_root->nlink = 0;
	return 0;
}

}
