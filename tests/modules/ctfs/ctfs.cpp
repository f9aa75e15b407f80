// A file system for the block tests (test image only): one flat directory of contiguous files
// on a block device, mounted through the block-device instance helpers, its pages read and
// written through the multi-page and buffer-less helpers, its metadata in device buffers.
//   block 0: "CTFS", then the next free block (u32; 0 means the first after the directory)
//   block 1: 32 entries of 32 bytes: name (16 bytes, NUL-padded), first block, size, blocks,
//   owner and group (16 bits each)
// A file grows only while it is the last one allocated, so that it stays contiguous; growing
// another gives ENOSPC. Files are renamed but never removed. A file is filled in order: a write
// or a new size past its written blocks first writes zeros up to it, and truncation zeroes the
// rest of the last block and keeps the blocks past it, which read as zeros until written again.
// Disk quota charges its files' blocks and entries to their owners; the quota files are read
// and written in place through the device's buffers, and grow there under the same rule. Blocks
// are 1 KiB, or the device's logical block size if larger. A device is made ready with:
// printf CTFS | dd of=DEVICE conv=notrunc, on zeroed blocks 0 and 1.
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/ioctl.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/module.h>
#include <quorv/mpage.h>
#include <quorv/mutex.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/quota.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/statfs.h>
#include <quorv/string.h>

namespace {

constexpr unsigned long CTFS_MAGIC = 0x53465443;  // "CTFS" read as a little-endian word
constexpr unsigned long ROOT_INO = 1;
constexpr int NAME_LEN = 16;
constexpr int NR_ENTRIES = 32;

struct [[gnu::packed]] ctfs_entry {
	char name[NAME_LEN];
	u32 start;
	u32 size;
	u32 blocks;
	u16 uid;
	u16 gid;
};
static_assert(sizeof(ctfs_entry) == 32);

struct [[gnu::packed]] ctfs_head {
	u32 magic;
	u32 next_free;
};

struct ctfs_info {
	buffer_head *head_bh;  // block 0
	buffer_head *dir_bh;   // block 1
	unsigned long nr_blocks;
	mutex lock;  // allocation and the directory
	loff_t filled[NR_ENTRIES];  // each file's bytes written or zeroed, in whole blocks
	bool usrquota, grpquota;  // mount options, for the quota tools to read
};

ctfs_info *info(super_block *sb) { return (ctfs_info *)sb->s_fs_info; }
ctfs_head *head_of(super_block *sb) { return (ctfs_head *)info(sb)->head_bh->b_data; }
ctfs_entry *entry(super_block *sb, unsigned long ino) { return (ctfs_entry *)info(sb)->dir_bh->b_data + (ino - 2); }
loff_t *filled(inode *in) { return &info(in->i_sb)->filled[in->i_ino - 2]; }

int ctfs_get_block(inode *inode, sector_t iblock, buffer_head *bh, int create)
{
	super_block *sb = inode->i_sb;
	ctfs_info *ci = info(sb);
	mutex_lock(&ci->lock);
	ctfs_entry *e = entry(sb, inode->i_ino);
	ctfs_head *h = head_of(sb);
	loff_t *done = filled(inode);
	const sector_t written = (sector_t)(*done >> sb->s_blocksize_bits);
	int err = 0;
	if (iblock < written) {
		// Contiguous: one call maps as much of the file as is asked for.
		size_t want = bh->b_size >> sb->s_blocksize_bits;
		size_t n = (size_t)(written - iblock);
		if (want && n > want)
			n = want;
		map_bh(bh, sb->s_bdev, e->start + iblock);
		bh->b_size = n << sb->s_blocksize_bits;
	} else if (iblock < e->blocks) {
		// Kept by a truncation: a hole to readers, a fresh block to a writer.
		if (create) {
			map_bh(bh, sb->s_bdev, e->start + iblock);
			bh->b_size = sb->s_blocksize;
			set_buffer_new(bh);
			*done = loff_t(iblock + 1) << sb->s_blocksize_bits;
		}
	} else if (create) {
		if (e->start + e->blocks != h->next_free || iblock != e->blocks || h->next_free >= ci->nr_blocks) {
			err = -ENOSPC;
		} else if (vfs_dq_alloc_space(inode, sb->s_blocksize)) {
			err = -EDQUOT;
		} else {
			h->next_free++;
			e->blocks++;
			mark_buffer_dirty(ci->head_bh);
			mark_buffer_dirty(ci->dir_bh);
			map_bh(bh, sb->s_bdev, e->start + iblock);
			bh->b_size = sb->s_blocksize;
			set_buffer_new(bh);
			*done = loff_t(iblock + 1) << sb->s_blocksize_bits;
		}
	}
	mutex_unlock(&ci->lock);
	return err;
}

int ctfs_readpage(file *, page *pg) { return mpage_readpage(pg, ctfs_get_block); }
int ctfs_readpages(file *, address_space *mapping, list_head *pages, unsigned nr_pages)
{
	return mpage_readpages(mapping, pages, nr_pages, ctfs_get_block);
}
int ctfs_writepage(page *pg, writeback_control *wbc) { return nobh_writepage(pg, ctfs_get_block, wbc); }
int ctfs_writepages(address_space *mapping, writeback_control *wbc)
{
	return mpage_writepages(mapping, wbc, ctfs_get_block);
}
// A write past the written blocks zeroes the gap first, through this same operation.
int ctfs_write_begin(file *f, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		     void **fsdata)
{
	loff_t *done = filled(mapping->host);
	if (pos > *done) {
		*fsdata = nullptr;
		return cont_write_begin(f, mapping, pos, len, flags, pagep, fsdata, ctfs_get_block, done);
	}
	return nobh_write_begin(f, mapping, pos, len, flags, pagep, fsdata, ctfs_get_block);
}

int ctfs_page_mkwrite(vm_area_struct *vma, vm_fault *vmf) { return block_page_mkwrite(vma, vmf, ctfs_get_block); }

vm_operations_struct ctfs_vm_ops;

int ctfs_mmap(file *f, vm_area_struct *vma)
{
	int err = generic_file_mmap(f, vma);
	if (!err)
		vma->vm_ops = &ctfs_vm_ops;
	return err;
}

// Runs with the new size set: the rest of the last block is zeroed on disk, and the blocks
// past it count as never written.
void ctfs_truncate(inode *in)
{
	const loff_t size = i_size_read(in);
	block_truncate_page(in->i_mapping, size, ctfs_get_block);
	ctfs_info *ci = info(in->i_sb);
	mutex_lock(&ci->lock);
	*filled(in) = (size + (loff_t)in->i_sb->s_blocksize - 1) & ~loff_t(in->i_sb->s_blocksize - 1);
	mutex_unlock(&ci->lock);
}
unsigned long ctfs_bmap(address_space *mapping, unsigned long block)
{
	return (unsigned long)generic_block_bmap(mapping, block, ctfs_get_block);
}

int ctfs_fiemap(inode *in, fiemap_extent_info *fieinfo, u64 start, u64 len)
{
	return generic_block_fiemap(in, fieinfo, start, len, ctfs_get_block);
}

address_space_operations ctfs_aops;
file_operations ctfs_file_ops;
inode_operations ctfs_file_iops;
file_operations ctfs_dir_ops;
inode_operations ctfs_dir_iops;
super_operations ctfs_sops;

inode *ctfs_iget(super_block *sb, unsigned long ino)
{
	inode *in = iget_locked(sb, ino);
	if (!in)
		return (inode *)ERR_PTR(-ENOMEM);
	if (!(in->i_state & I_NEW))
		return in;
	in->i_nlink = 1;
	in->i_mtime = in->i_atime = in->i_ctime = current_fs_time(sb);
	if (ino == ROOT_INO) {
		in->i_mode = S_IFDIR | 0755;
		in->i_nlink = 2;
		in->i_op = &ctfs_dir_iops;
		in->i_fop = &ctfs_dir_ops;
	} else {
		ctfs_entry *e = entry(sb, ino);
		in->i_mode = S_IFREG | 0644;
		in->i_uid = e->uid;
		in->i_gid = e->gid;
		in->i_op = &ctfs_file_iops;
		in->i_fop = &ctfs_file_ops;
		in->i_mapping->a_ops = &ctfs_aops;
		i_size_write(in, e->size);
		inode_set_bytes(in, loff_t(e->blocks) << sb->s_blocksize_bits);
		*filled(in) = (loff_t(e->size) + (loff_t)sb->s_blocksize - 1) & ~loff_t(sb->s_blocksize - 1);
	}
	unlock_new_inode(in);
	return in;
}

int find_entry(super_block *sb, const qstr *name)
{
	if (name->len >= (unsigned)NAME_LEN)
		return -1;
	for (int i = 0; i < NR_ENTRIES; i++) {
		ctfs_entry *e = entry(sb, (unsigned long)i + 2);
		if (e->name[0] && !strncmp(e->name, (const char *)name->name, NAME_LEN) && !e->name[name->len])
			return i;
	}
	return -1;
}

dentry *ctfs_lookup(inode *dir, dentry *d, nameidata *)
{
	super_block *sb = dir->i_sb;
	mutex_lock(&info(sb)->lock);
	int i = find_entry(sb, &d->d_name);
	mutex_unlock(&info(sb)->lock);
	inode *inode = nullptr;
	if (i >= 0) {
		inode = ctfs_iget(sb, (unsigned long)i + 2);
		if (IS_ERR(inode))
			return (dentry *)inode;
	}
	d_add(d, inode);
	return nullptr;
}

int ctfs_create(inode *dir, dentry *d, int, nameidata *)
{
	super_block *sb = dir->i_sb;
	ctfs_info *ci = info(sb);
	if (d->d_name.len >= (unsigned)NAME_LEN)
		return -ENAMETOOLONG;
	mutex_lock(&ci->lock);
	int slot = -1;
	for (int i = 0; i < NR_ENTRIES && slot < 0; i++)
		if (!entry(sb, (unsigned long)i + 2)->name[0])
			slot = i;
	if (slot < 0) {
		mutex_unlock(&ci->lock);
		return -ENOSPC;
	}
	ctfs_entry *e = entry(sb, (unsigned long)slot + 2);
	memset(e, 0, sizeof(*e));
	memcpy(e->name, d->d_name.name, d->d_name.len);
	e->start = head_of(sb)->next_free;
	e->uid = (u16)current->cred->fsuid;
	e->gid = (u16)current->cred->fsgid;
	mark_buffer_dirty(ci->dir_bh);
	mutex_unlock(&ci->lock);
	inode *inode = ctfs_iget(sb, (unsigned long)slot + 2);
	if (IS_ERR(inode))
		return (int)PTR_ERR(inode);
	if (vfs_dq_alloc_inode(inode)) {
		// The owner has no entry left: the slot goes back.
		vfs_dq_drop(inode);
		mutex_lock(&ci->lock);
		memset(e, 0, sizeof(*e));
		mark_buffer_dirty(ci->dir_bh);
		mutex_unlock(&ci->lock);
		inode->i_nlink = 0;
		iput(inode);
		return -EDQUOT;
	}
	d_instantiate(d, inode);
	return 0;
}

// A new name in the one directory; a name in use is refused (nothing here frees a file), as
// is a name that does not fit the entry.
int ctfs_rename(inode *, dentry *old_dentry, inode *, dentry *new_dentry)
{
	super_block *sb = old_dentry->d_sb;
	if (new_dentry->d_name.len >= (unsigned)NAME_LEN)
		return -ENAMETOOLONG;
	if (new_dentry->d_inode)
		return -EEXIST;
	mutex_lock(&info(sb)->lock);
	ctfs_entry *e = entry(sb, old_dentry->d_inode->i_ino);
	memset(e->name, 0, sizeof(e->name));
	memcpy(e->name, new_dentry->d_name.name, new_dentry->d_name.len);
	mark_buffer_dirty(info(sb)->dir_bh);
	mutex_unlock(&info(sb)->lock);
	return 0;
}

// Owner changes move the file's charges first; the new owner is kept in the entry. A larger
// size is written as zeros.
int ctfs_setattr(dentry *d, iattr *attr)
{
	inode *in = d->d_inode;
	int err = inode_change_ok(in, attr);
	if (err)
		return err;
	if ((attr->ia_valid & ATTR_SIZE) && attr->ia_size > i_size_read(in)) {
		err = generic_cont_expand_simple(in, attr->ia_size);
		if (err)
			return err;
		attr->ia_valid &= ~ATTR_SIZE;
	}
	if (((attr->ia_valid & ATTR_UID) && attr->ia_uid != in->i_uid) ||
	    ((attr->ia_valid & ATTR_GID) && attr->ia_gid != in->i_gid)) {
		if (vfs_dq_transfer(in, attr))
			return -EDQUOT;
	}
	err = inode_setattr(in, attr);
	if (err)
		return err;
	super_block *sb = in->i_sb;
	mutex_lock(&info(sb)->lock);
	entry(sb, in->i_ino)->uid = (u16)in->i_uid;
	entry(sb, in->i_ino)->gid = (u16)in->i_gid;
	mark_buffer_dirty(info(sb)->dir_bh);
	mutex_unlock(&info(sb)->lock);
	return 0;
}

// The quota file's block holding byte off, or -1 past its blocks.
long quota_file_block(super_block *sb, int type, loff_t off)
{
	inode *qf = sb->s_dquot.files[type];
	if (!qf || qf->i_ino == ROOT_INO)
		return -1;
	ctfs_entry *e = entry(sb, qf->i_ino);
	loff_t blk = off >> sb->s_blocksize_bits;
	return blk < e->blocks ? long(e->start + blk) : -1;
}

// The device block added, zeroed, at the quota file's end for a write to block index of the
// file; -1 unless index is the first block past its blocks and the file is the last one
// allocated. A new id's record needs room the file did not have when quota went on.
long grow_quota_file(super_block *sb, int type, loff_t index)
{
	inode *qf = sb->s_dquot.files[type];
	if (!qf || qf->i_ino == ROOT_INO)
		return -1;
	ctfs_info *ci = info(sb);
	mutex_lock(&ci->lock);
	ctfs_entry *e = entry(sb, qf->i_ino);
	ctfs_head *h = head_of(sb);
	long blk = -1;
	if (index == e->blocks && e->start + e->blocks == h->next_free && h->next_free < ci->nr_blocks) {
		buffer_head *bh = __bread(sb->s_bdev, (sector_t)h->next_free, (unsigned)sb->s_blocksize);
		if (bh) {
			lock_buffer(bh);
			memset(bh->b_data, 0, sb->s_blocksize);
			unlock_buffer(bh);
			mark_buffer_dirty(bh);
			brelse(bh);
			blk = long(h->next_free++);
			e->blocks++;
			mark_buffer_dirty(ci->head_bh);
			mark_buffer_dirty(ci->dir_bh);
		}
	}
	mutex_unlock(&ci->lock);
	if (blk >= 0)
		inode_add_bytes(qf, loff_t(sb->s_blocksize));
	return blk;
}

// A write that ended at end past the quota file's size makes it that long.
void quota_file_written_to(super_block *sb, int type, loff_t end)
{
	inode *qf = sb->s_dquot.files[type];
	if (end <= i_size_read(qf))
		return;
	i_size_write(qf, end);
	mutex_lock(&info(sb)->lock);
	entry(sb, qf->i_ino)->size = (u32)end;
	mark_buffer_dirty(info(sb)->dir_bh);
	mutex_unlock(&info(sb)->lock);
}

ssize_t ctfs_quota_rw(super_block *sb, int type, char *rbuf, const char *wbuf, size_t len, loff_t off)
{
	size_t done = 0;
	while (done < len) {
		loff_t pos = off + loff_t(done);
		long blk = quota_file_block(sb, type, pos);
		if (blk < 0 && !rbuf)
			blk = grow_quota_file(sb, type, pos >> sb->s_blocksize_bits);
		if (blk < 0)
			break;
		size_t in_blk = size_t(pos & (sb->s_blocksize - 1));
		size_t n = sb->s_blocksize - in_blk;
		if (n > len - done)
			n = len - done;
		buffer_head *bh = __bread(sb->s_bdev, (sector_t)blk, (unsigned)sb->s_blocksize);
		if (!bh)
			return done ? ssize_t(done) : -EIO;
		if (rbuf) {
			memcpy(rbuf + done, bh->b_data + in_blk, n);
		} else {
			lock_buffer(bh);
			memcpy(bh->b_data + in_blk, wbuf + done, n);
			unlock_buffer(bh);
			mark_buffer_dirty(bh);
		}
		brelse(bh);
		done += n;
	}
	if (!rbuf && done)
		quota_file_written_to(sb, type, off + loff_t(done));
	// Reads past the file's blocks see nothing; writes there fail when the file cannot grow.
	if (!rbuf && done < len)
		return done ? ssize_t(done) : -ENOSPC;
	return ssize_t(done);
}

ssize_t ctfs_quota_read(super_block *sb, int type, char *buf, size_t len, loff_t off)
{
	return ctfs_quota_rw(sb, type, buf, nullptr, len, off);
}

ssize_t ctfs_quota_write(super_block *sb, int type, const char *buf, size_t len, loff_t off)
{
	return ctfs_quota_rw(sb, type, nullptr, buf, len, off);
}

// Blocks past the next free one are free (a freed file's blocks are not reused); entries are
// the directory's slots.
int ctfs_statfs(dentry *d, kstatfs *buf)
{
	super_block *sb = d->d_sb;
	ctfs_info *ci = info(sb);
	mutex_lock(&ci->lock);
	unsigned long next_free = head_of(sb)->next_free;
	unsigned long free_entries = 0;
	for (int i = 0; i < NR_ENTRIES; i++)
		free_entries += !entry(sb, (unsigned long)i + 2)->name[0];
	mutex_unlock(&ci->lock);
	buf->f_type = CTFS_MAGIC;
	buf->f_bsize = (long)sb->s_blocksize;
	buf->f_blocks = ci->nr_blocks;
	buf->f_bfree = buf->f_bavail = next_free < ci->nr_blocks ? ci->nr_blocks - next_free : 0;
	buf->f_files = NR_ENTRIES;
	buf->f_ffree = free_entries;
	buf->f_namelen = NAME_LEN - 1;
	return 0;
}

int ctfs_show_options(seq_file *m, vfsmount *mnt)
{
	ctfs_info *ci = info(mnt->mnt_sb);
	if (ci->usrquota)
		seq_printf(m, ",usrquota");
	if (ci->grpquota)
		seq_printf(m, ",grpquota");
	return 0;
}

// "usrquota" and "grpquota" only tell the quota tools which files to use.
int parse_options(ctfs_info *ci, char *data)
{
	while (data && *data) {
		char *p = data;
		while (*data && *data != ',')
			data++;
		if (*data)
			*data++ = 0;
		if (!*p)
			continue;
		if (!strcmp(p, "usrquota"))
			ci->usrquota = true;
		else if (!strcmp(p, "grpquota"))
			ci->grpquota = true;
		else
			return -EINVAL;
	}
	return 0;
}

int ctfs_readdir(file *filp, void *dirent, filldir_t filldir)
{
	super_block *sb = filp->f_path.dentry->d_sb;
	while (filp->f_pos < 2 + NR_ENTRIES) {
		const int pos = (int)filp->f_pos;
		int err = 0;
		if (pos == 0) {
			err = filldir(dirent, ".", 1, pos, ROOT_INO, DT_DIR);
		} else if (pos == 1) {
			err = filldir(dirent, "..", 2, pos, ROOT_INO, DT_DIR);
		} else {
			ctfs_entry *e = entry(sb, (unsigned long)pos);
			if (e->name[0])
				err = filldir(dirent, e->name, (int)strnlen(e->name, NAME_LEN), pos, (u64)pos, DT_REG);
		}
		if (err < 0)
			break;
		filp->f_pos++;
	}
	return 0;
}

int ctfs_write_inode(inode *inode, int wait)
{
	if (inode->i_ino == ROOT_INO)
		return 0;
	super_block *sb = inode->i_sb;
	ctfs_info *ci = info(sb);
	mutex_lock(&ci->lock);
	entry(sb, inode->i_ino)->size = (u32)i_size_read(inode);
	mark_buffer_dirty(ci->dir_bh);
	mutex_unlock(&ci->lock);
	return wait ? sync_dirty_buffer(ci->dir_bh) : 0;
}

// Frozen: the metadata is on the disk, and nothing changes it until the thaw.
int ctfs_freeze_fs(super_block *sb)
{
	ctfs_info *ci = info(sb);
	int err = sync_dirty_buffer(ci->head_bh);
	int err2 = sync_dirty_buffer(ci->dir_bh);
	return err ? err : err2;
}

int ctfs_unfreeze_fs(super_block *) { return 0; }

// A sync ends with the head block written as a barrier and the disk's cache flushed; a disk
// that cannot order gets the head written plainly.
// Writes the head block and waits. The barrier flag is set and cleared only under the buffer
// lock: write-back holding the page could otherwise send the block as a barrier of its own,
// and a disk that refuses barriers would lose it.
int write_head(buffer_head *bh, bool ordered)
{
	lock_buffer(bh);
	clear_buffer_dirty(bh);
	if (ordered)
		set_buffer_ordered(bh);
	get_bh(bh);
	bh->b_end_io = end_buffer_write_sync;
	submit_bh(DIR_WRITE_SYNC_UNPLUG, bh);
	clear_buffer_ordered(bh);
	wait_on_buffer(bh);
	if (buffer_eopnotsupp(bh)) {
		clear_buffer_eopnotsupp(bh);
		return -EOPNOTSUPP;
	}
	return buffer_uptodate(bh) ? 0 : -EIO;
}

int ctfs_sync_fs(super_block *sb, int wait)
{
	if (!wait)
		return 0;
	buffer_head *head = info(sb)->head_bh;
	int err = write_head(head, true);
	if (err == -EOPNOTSUPP) {
		// The refusal left the block as it was in memory: still good, just not written.
		set_buffer_uptodate(head);
		err = write_head(head, false);
	}
	// A disk without a cache to flush has nothing more to do.
	int ferr = blkdev_issue_flush(sb->s_bdev, nullptr);
	return err ? err : ferr == -EOPNOTSUPP ? 0 : ferr;
}

void ctfs_put_super(super_block *sb)
{
	ctfs_info *ci = info(sb);
	brelse(ci->dir_bh);
	brelse(ci->head_bh);
	kfree(ci);
	sb->s_fs_info = nullptr;
}

int ctfs_fill_super(super_block *sb, void *data, int silent)
{
	int bs = sb_min_blocksize(sb, 1024);
	if (!bs)
		return -EINVAL;
	ctfs_info *ci = (ctfs_info *)kzalloc(sizeof(*ci), GFP_KERNEL);
	if (!ci)
		return -ENOMEM;
	mutex_init(&ci->lock);
	if (parse_options(ci, static_cast<char *>(data))) {
		kfree(ci);
		return -EINVAL;
	}
	ci->nr_blocks = (unsigned long)(i_size_read(sb->s_bdev->bd_inode) >> sb->s_blocksize_bits);
	ci->head_bh = __bread(sb->s_bdev, 0, (unsigned)bs);
	ci->dir_bh = __bread(sb->s_bdev, 1, (unsigned)bs);
	int err = -EIO;
	inode *root;
	if (!ci->head_bh || !ci->dir_bh)
		goto fail;
	err = -EINVAL;
	if (((ctfs_head *)ci->head_bh->b_data)->magic != CTFS_MAGIC || ci->nr_blocks < 3) {
		if (!silent)
			printk(KERN_ERR "ctfs: no file system on %s\n", sb->s_id);
		goto fail;
	}
	if (!((ctfs_head *)ci->head_bh->b_data)->next_free)
		((ctfs_head *)ci->head_bh->b_data)->next_free = 2;
	sb->s_fs_info = ci;
	sb->s_magic = CTFS_MAGIC;
	sb->s_op = &ctfs_sops;
	sb->s_maxbytes = (loff_t)(ci->nr_blocks << sb->s_blocksize_bits);
	root = ctfs_iget(sb, ROOT_INO);
	if (IS_ERR(root)) {
		err = (int)PTR_ERR(root);
		goto fail_info;
	}
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		iput(root);
		err = -ENOMEM;
		goto fail_info;
	}
	return 0;
fail_info:
	sb->s_fs_info = nullptr;
fail:
	brelse(ci->dir_bh);
	brelse(ci->head_bh);
	kfree(ci);
	return err;
}

int ctfs_get_sb(file_system_type *type, int flags, const char *dev_name, void *data, vfsmount *mnt)
{
	return get_sb_bdev(type, flags, dev_name, data, ctfs_fill_super, mnt);
}

file_system_type ctfs_type;

int ctfs_init()
{
	ctfs_aops.readpage = ctfs_readpage;
	ctfs_aops.readpages = ctfs_readpages;
	ctfs_aops.writepage = ctfs_writepage;
	ctfs_aops.writepages = ctfs_writepages;
	ctfs_aops.write_begin = ctfs_write_begin;
	ctfs_aops.write_end = nobh_write_end;
	ctfs_aops.is_partially_uptodate = block_is_partially_uptodate;
	ctfs_aops.bmap = ctfs_bmap;
	// A page with a memory error is dropped; the file reads it again from the disk.
	ctfs_aops.error_remove_page = generic_error_remove_page;
	ctfs_file_ops.llseek = generic_file_llseek;
	ctfs_file_ops.read = do_sync_read;
	ctfs_file_ops.write = do_sync_write;
	ctfs_file_ops.aio_read = generic_file_aio_read;
	ctfs_file_ops.aio_write = generic_file_aio_write;
	ctfs_file_ops.mmap = ctfs_mmap;
	ctfs_vm_ops.fault = filemap_fault;
	ctfs_vm_ops.page_mkwrite = ctfs_page_mkwrite;
	ctfs_file_ops.fsync = simple_sync_file;
	ctfs_file_iops.getattr = simple_getattr;
	ctfs_file_iops.fiemap = ctfs_fiemap;
	ctfs_file_iops.setattr = ctfs_setattr;
	ctfs_file_iops.truncate = ctfs_truncate;
	ctfs_dir_ops.read = generic_read_dir;
	ctfs_dir_ops.readdir = ctfs_readdir;
	ctfs_dir_iops.lookup = ctfs_lookup;
	ctfs_dir_iops.create = ctfs_create;
	ctfs_dir_iops.rename = ctfs_rename;
	ctfs_sops.write_inode = ctfs_write_inode;
	ctfs_sops.put_super = ctfs_put_super;
	ctfs_sops.freeze_fs = ctfs_freeze_fs;
	ctfs_sops.unfreeze_fs = ctfs_unfreeze_fs;
	ctfs_sops.sync_fs = ctfs_sync_fs;
	ctfs_sops.show_options = ctfs_show_options;
	ctfs_sops.statfs = ctfs_statfs;
	ctfs_sops.quota_read = ctfs_quota_read;
	ctfs_sops.quota_write = ctfs_quota_write;
	ctfs_type.name = "ctfs";
	ctfs_type.fs_flags = FS_REQUIRES_DEV;
	ctfs_type.get_sb = ctfs_get_sb;
	ctfs_type.kill_sb = kill_block_super;
	ctfs_type.owner = THIS_MODULE;
	return register_filesystem(&ctfs_type);
}

void ctfs_exit() { unregister_filesystem(&ctfs_type); }

}  // namespace

module_init(ctfs_init);
module_exit(ctfs_exit);
MODULE_LICENSE("GPL");
