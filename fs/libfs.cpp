// Ready-made operations for in-memory file systems whose whole tree lives in the dentry cache.
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mount.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <stddef.h>

namespace {

// Makes the test and the setting of private_data in simple_transaction_get one step. One lock
// serves all files, as it is held just for that.
DEFINE_SPINLOCK(simple_transaction_lock);

dentry *child_entry(list_head *l)
{
	return reinterpret_cast<dentry *>(reinterpret_cast<char *>(l) - offsetof(dentry, d_u.d_child));
}

// True for a name that exists. Directory cursors have no inode and fail this test, so listing,
// seeking and the emptiness check pass over them.
bool simple_positive(const dentry *d) { return d->d_inode && !d_unhashed(d); }

// A nonzero answer tells dput not to keep the dentry once its last reference goes, so failed
// lookups do not pile up as negative entries.
int simple_delete_dentry(dentry *) { return 1; }

const dentry_operations simple_dentry_operations = {
	.d_revalidate = nullptr,
	.d_hash = nullptr,
	.d_compare = nullptr,
	.d_delete = simple_delete_dentry,
};

// The file type sits in the top four bits of the mode, and the DT_ codes are those bits shifted
// down: S_IFDIR is octal 040000, which gives 4, DT_DIR.
unsigned char dt_type(const inode *inode) { return (unsigned char)((inode->i_mode >> 12) & 15); }

}  // namespace

extern "C" {

const super_operations simple_super_operations = {
	.statfs = simple_statfs,
};

const file_operations simple_dir_operations = {
	.owner = nullptr,
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.readdir = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = simple_sync_file,
};

const inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

int simple_statfs(dentry *dentry, kstatfs *buf)
{
	buf->f_type = dentry->d_sb->s_magic;
	buf->f_bsize = 4096;
	buf->f_namelen = 255;
	return 0;
}

// The whole tree is in the dentry cache, so a name that has to be looked up here does not exist.
// It is added as a negative entry, and the null return tells the caller to go on with the dentry
// it passed in.
dentry *simple_lookup(inode *, dentry *dentry, nameidata *)
{
	if (dentry->d_name.len > 255)
		return ERR_PTR(-ENAMETOOLONG);
	dentry->d_op = &simple_dentry_operations;
	d_add(dentry, nullptr);
	return nullptr;
}

int simple_sync_file(file *, dentry *, int) { return 0; }
EXPORT_SYMBOL(simple_sync_file);

ssize_t generic_read_dir(file *, char *, size_t, loff_t *) { return -EISDIR; }
EXPORT_SYMBOL(generic_read_dir);

// Gives each open directory a cursor: a dentry without an inode, allocated as a child of the
// directory. Its place among the children records how far this reader has come, and
// dcache_dir_close drops it.
int dcache_dir_open(inode *, file *file)
{
	static const qstr cursor_name = {0, 1, reinterpret_cast<const unsigned char *>(".")};
	file->private_data = d_alloc(file->f_path.dentry, &cursor_name);
	return file->private_data ? 0 : -ENOMEM;
}

int dcache_dir_close(inode *, file *file)
{
	dput(static_cast<dentry *>(file->private_data));
	return 0;
}

// Origin 1 adds the current position and falls into origin 0, which accepts a result that is not
// negative; everything else ends in -EINVAL. i_mutex keeps the position and the cursor in step.
loff_t dcache_dir_lseek(file *file, loff_t offset, int origin)
{
	dentry *dir = file->f_path.dentry;
	mutex_lock(&dir->d_inode->i_mutex);
	switch (origin) {
	case 1:
		offset += file->f_pos;
		[[fallthrough]];
	case 0:
		if (offset >= 0)
			break;
		[[fallthrough]];
	default:
		mutex_unlock(&dir->d_inode->i_mutex);
		return -EINVAL;
	}
	if (offset != file->f_pos) {
		file->f_pos = offset;
		// Positions 0 and 1 stand for "." and "..". The cursor need not move for them, since
		// dcache_readdir puts it at the front on reaching position 2.
		if (file->f_pos >= 2) {
			dentry *cursor = static_cast<dentry *>(file->private_data);
			loff_t n = file->f_pos - 2;
			spin_lock(&dcache_lock);
			list_del(&cursor->d_u.d_child);
			list_head *p = dir->d_subdirs.next;
			// Counts existing names only. For offset 5, n is 3, so the walk stops just past the
			// third such child.
			while (n && p != &dir->d_subdirs) {
				if (simple_positive(child_entry(p)))
					n--;
				p = p->next;
			}
			// Adding at the tail of p places the cursor right before p. If the children ran out, p
			// is the list head and the cursor goes to the end.
			list_add_tail(&cursor->d_u.d_child, p);
			spin_unlock(&dcache_lock);
		}
	}
	mutex_unlock(&dir->d_inode->i_mutex);
	return offset;
}

// Emits "." and "..", then the children that follow the cursor. Each accepted entry advances
// f_pos, and a refused one does not, so the next call offers it again.
int dcache_readdir(file *filp, void *dirent, filldir_t filldir)
{
	dentry *dentry = filp->f_path.dentry;
	struct dentry *cursor = static_cast<struct dentry *>(filp->private_data);
	list_head *p, *q = &cursor->d_u.d_child;
	unsigned long ino;
	int i = (int)filp->f_pos;

	switch (i) {
	case 0:
		ino = dentry->d_inode->i_ino;
		if (filldir(dirent, ".", 1, i, ino, DT_DIR) < 0)
			break;
		filp->f_pos++;
		i++;
		[[fallthrough]];
	case 1:
		// d_lock holds d_parent still while the parent's inode number is read.
		spin_lock(&dentry->d_lock);
		ino = dentry->d_parent->d_inode->i_ino;
		spin_unlock(&dentry->d_lock);
		if (filldir(dirent, "..", 2, i, ino, DT_DIR) < 0)
			break;
		filp->f_pos++;
		i++;
		[[fallthrough]];
	default:
		spin_lock(&dcache_lock);
		// Position 2 is the first child, so the cursor returns to the front whatever an earlier
		// pass left behind.
		if (filp->f_pos == 2)
			list_move(q, &dentry->d_subdirs);
		for (p = q->next; p != &dentry->d_subdirs; p = p->next) {
			struct dentry *next = child_entry(p);
			if (!simple_positive(next))
				continue;
			// filldir may touch user memory and sleep, which is not allowed under a spinlock.
			spin_unlock(&dcache_lock);
			if (filldir(dirent, reinterpret_cast<const char *>(next->d_name.name),
				    (int)next->d_name.len, filp->f_pos, next->d_inode->i_ino,
				    dt_type(next->d_inode)) < 0)
				return 0;
			spin_lock(&dcache_lock);
			// next is still alive: the emit held no lock, but the list only loses
			// entries under the directory's i_mutex, which the reader holds
			list_move(q, p);
			// The cursor now stands right after the emitted entry, so the loop goes on from it.
			p = q;
			filp->f_pos++;
		}
		spin_unlock(&dcache_lock);
	}
	return 0;
}

int simple_getattr(vfsmount *, dentry *dentry, kstat *stat)
{
	inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	// Blocks are counted in units of 512 bytes, and a page of 4096 holds 8 of them: 3 cached pages
	// are reported as 24.
	stat->blocks = (unsigned long long)inode->i_mapping->nrpages << (12 - 9);
	return 0;
}
EXPORT_SYMBOL(simple_getattr);

// Returns 1 when no child has an inode and is hashed. Open cursors may sit in the list without
// making the directory count as non-empty.
int simple_empty(dentry *dentry)
{
	int ret = 0;
	spin_lock(&dcache_lock);
	for (list_head *l = dentry->d_subdirs.next; l != &dentry->d_subdirs; l = l->next)
		if (simple_positive(child_entry(l)))
			goto out;
	ret = 1;
out:
	spin_unlock(&dcache_lock);
	return ret;
}

int simple_link(dentry *old_dentry, inode *dir, dentry *dentry)
{
	inode *inode = old_dentry->d_inode;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_fs_time(inode->i_sb);
	inc_nlink(inode);
	// d_instantiate hands an inode reference to the new dentry, so one is taken for it first. The
	// dget pins the dentry: with no disk behind it, the cached name is the only record of the
	// link.
	__atomic_add_fetch(&inode->i_count.counter, 1, __ATOMIC_SEQ_CST);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int simple_unlink(inode *dir, dentry *dentry)
{
	inode *inode = dentry->d_inode;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_fs_time(inode->i_sb);
	drop_nlink(inode);
	// Drops the reference that pinned the name in the cache, such as the one simple_link takes.
	// The caller still holds its own.
	dput(dentry);
	return 0;
}

// A directory has one link for its name and one for its own ".". The first drop here takes one,
// simple_unlink the other, and the last removes the link that the child's ".." held on dir.
int simple_rmdir(inode *dir, dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(dentry->d_inode);
	simple_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

// Adjusts links and times only; moving the dentry itself is not done here. A new_dentry without an
// inode has no children and passes the emptiness check.
int simple_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	inode *inode = old_dentry->d_inode;
	bool they_are_dirs = S_ISDIR(inode->i_mode);

	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	// When a directory replaces another, new_dir loses one ".." link and gains one, so only
	// old_dir's count falls. Without a target, the link moves from old_dir to new_dir.
	if (new_dentry->d_inode) {
		simple_unlink(new_dir, new_dentry);
		if (they_are_dirs)
			drop_nlink(old_dir);
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime =
		current_fs_time(inode->i_sb);
	return 0;
}

// Builds a root directory and one regular file per named entry. The references from allocating the
// dentries are kept, which pins the files in the cache.
int simple_fill_super(super_block *s, int magic, const tree_descr *files)
{
	s->s_blocksize = 4096;
	s->s_blocksize_bits = 12;
	s->s_magic = (unsigned long)magic;
	s->s_op = &simple_super_operations;
	s->s_time_gran = 1;

	inode *inode = new_inode(s);
	if (!inode)
		return -ENOMEM;
	inode->i_ino = 1;
	inode->i_mode = S_IFDIR | 0755;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(s);
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	inode->i_nlink = 2;
	dentry *root = d_alloc_root(inode);
	if (!root) {
		iput(inode);
		return -ENOMEM;
	}
	// An entry with an empty name ends the array, while one with a null name is skipped but still
	// uses up its index. As the index becomes the inode number, a gap keeps later numbers fixed.
	for (int i = 0; !files->name || files->name[0]; i++, files++) {
		if (!files->name)
			continue;
		// The root already has inode number 1, so a file at index 1 would share it.
		if (i == 1)
			printk(KERN_WARNING "%s: %s passed in a files arraywith an index of 1!\n",
			       "simple_fill_super", s->s_type->name);
		dentry *dentry = d_alloc_name(root, files->name);
		if (!dentry)
			goto out;
		inode = new_inode(s);
		if (!inode) {
			dput(dentry);
			goto out;
		}
		inode->i_mode = (umode_t)(S_IFREG | files->mode);
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(s);
		inode->i_fop = files->ops;
		inode->i_ino = (unsigned long)i;
		d_add(dentry, inode);
	}
	s->s_root = root;
	return 0;
out:
	// d_genocide drops the references that pin the files made so far; dput then releases the root
	// and, with it, the tree.
	d_genocide(root);
	dput(root);
	return -ENOMEM;
}

int get_sb_pseudo(file_system_type *fs_type, const char *name, const super_operations *ops,
		  unsigned long magic, vfsmount *mnt)
{
	// With no compare function, sget matches no existing superblock and makes a new one. It comes
	// back locked, hence deactivate_locked_super on failure.
	super_block *s = sget(fs_type, nullptr, set_anon_super, nullptr);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);

	// MS_NOUSER keeps user space from mounting this file system.
	s->s_flags = MS_NOUSER;
	s->s_maxbytes = 8796093022207LL;  // 2^43 - 1
	s->s_blocksize = 4096;
	s->s_blocksize_bits = 12;
	s->s_magic = magic;
	s->s_op = ops ? ops : &simple_super_operations;
	s->s_time_gran = 1;

	inode *root = new_inode(s);
	if (!root)
		goto enomem;
	// The root is never looked up by name, so the hash stays 0.
	root->i_ino = 1;
	root->i_mode = S_IFDIR | S_IRUSR | S_IWUSR;
	root->i_atime = root->i_mtime = root->i_ctime = current_fs_time(s);
	{
		const qstr d_name = {0, (unsigned)strlen(name), reinterpret_cast<const unsigned char *>(name)};
		dentry *d = d_alloc(nullptr, &d_name);
		if (!d) {
			iput(root);
			goto enomem;
		}
		d->d_sb = s;
		// A dentry that is its own parent is the root of its tree.
		d->d_parent = d;
		d_instantiate(d, root);
		s->s_root = d;
	}
	s->s_flags |= MS_ACTIVE;
	simple_set_mnt(mnt, s);
	return 0;

enomem:
	deactivate_locked_super(s);
	return -ENOMEM;
}

ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from,
				size_t available)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if (pos >= (loff_t)available || !count)
		return 0;
	// With 10 bytes available, position 8 and count 5, only 2 are copied. The check above
	// guarantees that pos is below available, so the subtraction cannot wrap.
	if (count > available - (size_t)pos)
		count = available - (size_t)pos;
	// ret is the number of bytes not copied. Only a copy that moved nothing fails; if 30 of 100
	// bytes are left over, the call returns 70 and the position advances by 70.
	size_t ret = copy_to_user(to, static_cast<const char *>(from) + pos, count);
	if (ret == count)
		return -EFAULT;
	count -= ret;
	*ppos = pos + (loff_t)count;
	return (ssize_t)count;
}
EXPORT_SYMBOL(simple_read_from_buffer);

// The same clipping as simple_read_from_buffer for a kernel destination, where the copy has no
// partial result to handle.
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from,
				size_t available)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if (pos >= (loff_t)available)
		return 0;
	if (count > available - (size_t)pos)
		count = available - (size_t)pos;
	memcpy(to, static_cast<const char *>(from) + pos, count);
	*ppos = pos + (loff_t)count;
	return (ssize_t)count;
}
EXPORT_SYMBOL(memory_read_from_buffer);

// Sets up a file that shows one u64 as text. Either callback may be null, which makes reading or
// writing fail with -EACCES. data comes from i_private, and simple_attr_release frees the
// structure.
int simple_attr_open(inode *inode, file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt)
{
	auto *attr = static_cast<simple_attr *>(kmalloc(sizeof(simple_attr), GFP_KERNEL));
	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	attr->data = inode->i_private;
	attr->fmt = fmt;
	attr->get_buf[0] = 0;
	mutex_init(&attr->mutex);
	file->private_data = attr;
	file->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);  // not seekable
	return 0;
}

int simple_attr_release(inode *, file *file)
{
	kfree(file->private_data);
	return 0;
}

ssize_t simple_attr_read(file *file, char __user *buf, size_t len, loff_t *ppos)
{
	auto *attr = static_cast<simple_attr *>(file->private_data);
	if (!attr->get)
		return -EACCES;
	int ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	size_t size;
	if (*ppos) {
		// A nonzero position continues an earlier read, so it takes the stored text and does not
		// call get again. A value read in pieces thus stays consistent even if it changes
		// meanwhile.
		size = strlen(attr->get_buf);
	} else {
		u64 val;
		ret = attr->get(attr->data, &val);
		if (ret)
			goto out;
		int n = snprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, (unsigned long long)val);
		// snprintf returns the length the full text would have had, so a cut text is limited to
		// what the buffer holds without its terminator.
		size = n < (int)sizeof(attr->get_buf) ? (size_t)n : sizeof(attr->get_buf) - 1;
	}
	ret = (int)simple_read_from_buffer(buf, len, ppos, attr->get_buf, size);
out:
	mutex_unlock(&attr->mutex);
	return ret;
}

ssize_t simple_attr_write(file *file, const char __user *buf, size_t len, loff_t *)
{
	auto *attr = static_cast<simple_attr *>(file->private_data);
	if (!attr->set)
		return -EACCES;
	int ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	// Leaves room for the terminating zero; input beyond that is ignored.
	size_t size = len < sizeof(attr->set_buf) - 1 ? len : sizeof(attr->set_buf) - 1;
	ssize_t result;
	if (copy_from_user(attr->set_buf, buf, size)) {
		result = -EFAULT;
	} else {
		attr->set_buf[size] = 0;
		// Base 0 lets the prefix choose the base, so "0x10" is 16 and "10" is ten.
		u64 val = (u64)simple_strtoll(attr->set_buf, nullptr, 0);
		ret = attr->set(attr->data, val);
		result = ret ? ret : (ssize_t)len;  // the whole write counts as taken
	}
	mutex_unlock(&attr->mutex);
	return result;
}

// Starts a transaction by attaching a zeroed buffer to the file and copying the request into it.
// An open file carries one transaction: a second call gets -EBUSY until simple_transaction_release
// frees the buffer.
char *simple_transaction_get(file *file, const char __user *buf, size_t size)
{
	if (size > SIMPLE_TRANSACTION_LIMIT - 1)
		return ERR_PTR(-EFBIG);
	// Allocated before the spinlock is taken, because GFP_KERNEL may sleep. The loser of a race
	// frees its own copy.
	auto *ar = static_cast<simple_transaction_argresp *>(kzalloc(4096, GFP_KERNEL));
	if (!ar)
		return ERR_PTR(-ENOMEM);
	spin_lock(&simple_transaction_lock);
	if (file->private_data) {
		spin_unlock(&simple_transaction_lock);
		kfree(ar);
		return ERR_PTR(-EBUSY);
	}
	file->private_data = ar;
	spin_unlock(&simple_transaction_lock);
	// On failure the buffer stays attached to the file, which owns it from here on, so it is not
	// freed here.
	if (copy_from_user(ar->data, buf, size))
		return ERR_PTR(-EFAULT);
	return ar->data;
}
EXPORT_SYMBOL(simple_transaction_get);

// Called once the answer has been written into the buffer; n is its length in bytes.
void simple_transaction_set(file *file, size_t n)
{
	auto *ar = static_cast<simple_transaction_argresp *>(file->private_data);
	BUG_ON(n > SIMPLE_TRANSACTION_LIMIT);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);  // the result before its length
	ar->size = n;
}
EXPORT_SYMBOL(simple_transaction_set);

ssize_t simple_transaction_read(file *file, char __user *buf, size_t size, loff_t *pos)
{
	auto *ar = static_cast<simple_transaction_argresp *>(file->private_data);
	if (!ar)
		return 0;
	// size is 0 from the zeroed allocation until simple_transaction_set stores it, so an earlier
	// read returns 0 bytes and not the request.
	return simple_read_from_buffer(buf, size, pos, ar->data, ar->size);
}
EXPORT_SYMBOL(simple_transaction_read);

int simple_transaction_release(inode *, file *file)
{
	kfree(file->private_data);
	return 0;
}
EXPORT_SYMBOL(simple_transaction_release);

dentry *generic_fh_to_dentry(super_block *sb, fid *fid, int fh_len, int fh_type,
			     inode *(*get_inode)(super_block *sb, u64 ino, u32 gen))
{
	inode *inode = nullptr;
	// The inode number and the generation take one 32-bit word each, so a shorter handle cannot
	// hold both.
	if (fh_len < 2)
		return nullptr;
	switch (fh_type) {
	case FILEID_INO32_GEN:
	case FILEID_INO32_GEN_PARENT:
		inode = get_inode(sb, fid->i32.ino, fid->i32.gen);
		break;
	}
	return d_obtain_alias(inode);
}
EXPORT_SYMBOL(generic_fh_to_dentry);

dentry *generic_fh_to_parent(super_block *sb, fid *fid, int fh_len, int fh_type,
			     inode *(*get_inode)(super_block *sb, u64 ino, u32 gen))
{
	inode *inode = nullptr;
	if (fh_len <= 2)
		return nullptr;
	switch (fh_type) {
	case FILEID_INO32_GEN_PARENT:
		// A handle of three words has the parent's number but no generation, so 0 is passed; the
		// fourth word is read only when fh_len says it is there.
		inode = get_inode(sb, fid->i32.parent_ino, (fh_len > 3 ? fid->i32.parent_gen : 0));
		break;
	}
	return d_obtain_alias(inode);
}
EXPORT_SYMBOL(generic_fh_to_parent);

}  // extern "C"
