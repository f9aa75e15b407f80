// hugetlbfs: files backed only by huge pages from the pools. A file is filled by mapping it
// (there is no write call), read and truncated in whole huge pages; each mount may limit its
// huge pages (blocks) and inodes. An internal mount serves huge shared memory segments and
// anonymous huge mappings.
#include <quorv/backing-dev.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/ctype.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/hugetlb.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/libfs.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/pagevec.h>
#include <quorv/parser.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/statfs.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "hugetlbfs.h"

namespace {

kmem_cache *hugetlbfs_inode_cachep;
// Null until init_hugetlbfs_fs has made the internal mount; hugetlb_file_setup refuses with
// -ENOENT before that.
vfsmount *hugetlbfs_vfsmount;

// No read-ahead and no dirty accounting or writeback: the pages have no store behind them to read
// from or write to.
backing_dev_info hugetlbfs_backing_dev_info = {
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK,
	.name = "hugetlbfs",
};
static_assert(BDI_CAP_NO_ACCT_AND_WRITEBACK == 0x83);

// Filled with defaults by hugetlbfs_fill_super before parsing, so an option that is not given
// keeps its default.
struct hugetlbfs_config {
	uid_t uid;
	gid_t gid;
	umode_t mode;
	// In huge pages of hs, not bytes; -1 for no limit.
	long nr_blocks;
	long nr_inodes;
	hstate *hs;
};

// Opt_err pairs with the null pattern that ends the table. match_token returns it for text no
// other pattern fits, which leads to the default case of the parser.
enum { Opt_size, Opt_nr_inodes, Opt_mode, Opt_uid, Opt_gid, Opt_pagesize, Opt_err };

const struct match_token tokens[] = {
	{Opt_size, "size=%s"},
	{Opt_nr_inodes, "nr_inodes=%s"},
	{Opt_mode, "mode=%o"},
	{Opt_uid, "uid=%u"},
	{Opt_gid, "gid=%u"},
	{Opt_pagesize, "pagesize=%s"},
	{Opt_err, nullptr},
};

// The base-2 logarithm of the huge page size: order 9 over 4 KB base pages gives 9 + 12 = 21, or 2
// MB.
unsigned huge_shift(const hstate *h) { return h->order + PAGE_SHIFT; }

// Declared ahead because hugetlbfs_get_inode and hugetlbfs_fill_super take these addresses, while
// some of the tables name functions that in turn need hugetlbfs_get_inode.
extern const super_operations hugetlbfs_ops;
extern const address_space_operations hugetlbfs_aops;
extern const inode_operations hugetlbfs_dir_inode_operations;
extern const inode_operations hugetlbfs_inode_operations;

// Removes the file's huge pages from lstart on and gives back the reservations they held.
void truncate_hugepages(inode *ino, loff_t lstart)
{
	address_space *mapping = &ino->i_data;
	// The page cache of these files is indexed in huge pages, not base pages: with 2 MB pages,
	// lstart of 4 MB gives start 2.
	const pgoff_t start = (pgoff_t)(lstart >> huge_shift(hstate_inode(ino)));
	pagevec pvec;
	pgoff_t next = start;
	long freed = 0;
	pagevec_init(&pvec, 0);
	for (;;) {
		if (!pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE)) {
			// An empty lookup ends the work only if it began at start. Otherwise the scan begins
			// again there, to catch pages that were added behind the cursor.
			if (next == start)
				break;
			next = start;
			continue;
		}
		for (unsigned i = 0; i < pagevec_count(&pvec); ++i) {
			page *pg = pvec.pages[i];
			lock_page(pg);
			// Jumps over holes. With pages 0 and 5 present, next goes from 0 to 1, then to 5 and
			// 6.
			if (pg->index > next)
				next = pg->index;
			++next;
			cancel_dirty_page(pg, 0);
			ClearPageUptodate(pg);
			remove_from_page_cache(pg);
			// Drops the reference the page cache held. The pagevec still holds its own until
			// pagevec_release, so unlocking the page afterwards is valid.
			put_page(pg);
			unlock_page(pg);
			freed++;
		}
		pagevec_release(&pvec);
		cond_resched();
	}
	// A truncation from 0 must leave the mapping empty, or pages would outlive their file.
	BUG_ON(!lstart && mapping->nrpages);
	// The count is passed along with start because the range may have holes, so the number of
	// pages removed cannot be told from the offsets.
	hugetlb_unreserve_pages(ino, (long)start, freed);
}

// Reached through generic_delete_inode once the link count is 0. The pages go first, since
// clear_inode expects an empty mapping.
void hugetlbfs_delete_inode(inode *ino)
{
	truncate_hugepages(ino, 0);
	clear_inode(ino);
}

void hugetlbfs_forget_inode(inode *ino)
{
	// Zero means the inode stays cached for later use, and then its pages must stay too: they are
	// the only copy of the data.
	if (!generic_detach_inode(ino))
		return;
	truncate_hugepages(ino, 0);
	clear_inode(ino);
	// Wakes tasks that wait for this inode to go away, and so has to come before its memory is
	// released.
	wake_up_inode(ino);
	destroy_inode(ino);
}

// Runs when the last reference goes. Without links the file is deleted for good; with links the
// inode may stay cached.
void hugetlbfs_drop_inode(inode *ino)
{
	if (!ino->i_nlink)
		generic_delete_inode(ino);
	else
		hugetlbfs_forget_inode(ino);
}

// Unmaps the huge pages from pgoff on (in base pages) from every mapping of the file.
void hugetlb_vmtruncate_list(prio_tree_root *root, pgoff_t pgoff)
{
	vm_area_struct *vma;
	prio_tree_iter iter;
	vma_prio_tree_foreach(vma, &iter, root, pgoff, ULONG_MAX) {
		unsigned long v_offset;
		// A mapping that begins before the cut keeps its front part. With 4 KB base pages,
		// vm_pgoff 512 and pgoff 1024 give v_offset 2 MB; a mapping that begins at or after the
		// cut is unmapped whole.
		if (vma->vm_pgoff < pgoff)
			v_offset = (pgoff - vma->vm_pgoff) << PAGE_SHIFT;
		else
			v_offset = 0;
		__unmap_hugepage_range(vma, vma->vm_start + v_offset, vma->vm_end, nullptr);
	}
}

// The order matters: the new size is published first, then the range is unmapped from the
// processes, and only then do the pages leave the cache. Removing them earlier would pull pages
// from under live mappings. offset must be a multiple of the huge page size; hugetlbfs_setattr
// checks that before calling.
int hugetlb_vmtruncate(inode *ino, loff_t offset)
{
	hstate *h = hstate_inode(ino);
	BUG_ON(offset & ~(loff_t)h->mask);
	// In base pages, the unit of vm_pgoff, while truncate_hugepages takes the byte offset and
	// works in huge pages.
	pgoff_t pgoff = (pgoff_t)(offset >> PAGE_SHIFT);
	i_size_write(ino, offset);
	address_space *mapping = ino->i_mapping;
	spin_lock(&mapping->i_mmap_lock);
	if (!prio_tree_empty(&mapping->i_mmap))
		hugetlb_vmtruncate_list(&mapping->i_mmap, pgoff);
	spin_unlock(&mapping->i_mmap_lock);
	truncate_hugepages(ino, offset);
	return 0;
}

int hugetlbfs_setattr(dentry *d, iattr *attr)
{
	inode *ino = d->d_inode;
	hstate *h = hstate_inode(ino);
	int error = inode_change_ok(ino, attr);
	if (error)
		return error;
	if (attr->ia_valid & ATTR_SIZE) {
		// Sizes that end inside a huge page are refused: with 2 MB pages 4 MB is accepted, 3 MB is
		// not.
		if (attr->ia_size & ~(loff_t)h->mask)
			return -EINVAL;
		error = hugetlb_vmtruncate(ino, attr->ia_size);
		if (error)
			return error;
		// The size is done, so the flag is cleared to keep inode_setattr from truncating again by
		// the generic path.
		attr->ia_valid &= ~ATTR_SIZE;
	}
	return inode_setattr(ino, attr);
}

// new_inode gets its memory from hugetlbfs_alloc_inode, so null can mean that the mount's inode
// limit is reached as well as a lack of memory. dev matters just for the special files of the
// default case.
inode *hugetlbfs_get_inode(super_block *sb, uid_t uid, gid_t gid, int mode, u32 dev)
{
	inode *ino = new_inode(sb);
	if (!ino)
		return nullptr;
	ino->i_mode = (umode_t)mode;
	ino->i_uid = uid;
	ino->i_gid = gid;
	ino->i_mapping->a_ops = &hugetlbfs_aops;
	ino->i_mapping->backing_dev_info = &hugetlbfs_backing_dev_info;
	ino->i_atime = ino->i_mtime = ino->i_ctime = current_fs_time(sb);
	INIT_LIST_HEAD(&ino->i_mapping->private_list);
	switch (mode & S_IFMT) {
	default:
		init_special_inode(ino, (umode_t)mode, dev);
		break;
	case S_IFREG:
		ino->i_op = &hugetlbfs_inode_operations;
		ino->i_fop = &hugetlbfs_file_operations;
		break;
	case S_IFDIR:
		ino->i_op = &hugetlbfs_dir_inode_operations;
		ino->i_fop = &simple_dir_operations;
		// A directory starts with two links, the second for its own "." entry.
		inc_nlink(ino);
		break;
	case S_IFLNK:
		ino->i_op = &page_symlink_inode_operations;
		break;
	}
	return ino;
}

// The owner rules of a new entry: the directory's group when it is set-group-ID.
gid_t new_entry_gid(inode *dir, int *mode)
{
	if (dir->i_mode & S_ISGID) {
		// A new directory takes over the set-group-ID bit through mode, so the rule carries on
		// down the tree. Other entries take just the group.
		if (S_ISDIR(*mode))
			*mode |= S_ISGID;
		return dir->i_gid;
	}
	return current->cred->fsgid;
}

int hugetlbfs_mknod(inode *dir, dentry *d, int mode, u32 dev)
{
	gid_t gid = new_entry_gid(dir, &mode);
	inode *ino = hugetlbfs_get_inode(dir->i_sb, current->cred->fsuid, gid, mode, dev);
	// The inode limit and a lack of memory look alike here; both are reported as -ENOSPC.
	if (!ino)
		return -ENOSPC;
	dir->i_ctime = dir->i_mtime = current_fs_time(dir->i_sb);
	d_instantiate(d, ino);
	dget(d);  // pins the entry until it is unlinked
	return 0;
}

int hugetlbfs_mkdir(inode *dir, dentry *d, int mode)
{
	int retval = hugetlbfs_mknod(dir, d, mode | S_IFDIR, 0);
	// The ".." entry of the new directory links to its parent, so the parent gains one link, and
	// only on success.
	if (!retval)
		inc_nlink(dir);
	return retval;
}

int hugetlbfs_create(inode *dir, dentry *d, int mode, nameidata *)
{
	return hugetlbfs_mknod(dir, d, mode | S_IFREG, 0);
}

int hugetlbfs_symlink(inode *dir, dentry *d, const char *symname)
{
	int mode = S_IFLNK | S_IRWXUGO;
	gid_t gid = new_entry_gid(dir, &mode);
	int error = -ENOSPC;
	inode *ino = hugetlbfs_get_inode(dir->i_sb, current->cred->fsuid, gid, mode, 0);
	if (ino) {
		int l = (int)strlen(symname) + 1;
		error = page_symlink(ino, symname, l);
		if (!error) {
			d_instantiate(d, ino);
			dget(d);
		} else {
			// No directory entry has taken the inode on this path, so its reference has to be
			// dropped here.
			iput(ino);
		}
	}
	dir->i_ctime = dir->i_mtime = current_fs_time(dir->i_sb);
	return error;
}

// Marks the compound head dirty: huge pages are never written back.
int hugetlbfs_set_page_dirty(page *pg)
{
	SetPageDirty(compound_head(pg));
	return 0;
}

int hugetlbfs_write_begin(file *, address_space *, loff_t, unsigned, unsigned, page **, void **)
{
	return -EINVAL;
}

int hugetlbfs_write_end(file *, address_space *, loff_t, unsigned, unsigned, page *, void *)
{
	// Cannot follow a successful hugetlbfs_write_begin, as that one refuses every call; arriving
	// here is a kernel bug.
	BUG();
	return -EINVAL;
}

int hugetlbfs_statfs(dentry *d, kstatfs *buf)
{
	hugetlbfs_sb_info *sbinfo = HUGETLBFS_SB(d->d_sb);
	hstate *h = hstate_inode(d->d_inode);
	buf->f_type = (long)HUGETLBFS_MAGIC;
	// The block counts below are in this unit: with 2 MB pages, a mount limited to 10 blocks
	// offers 20 MB.
	buf->f_bsize = (long)huge_page_size(h);
	if (sbinfo) {
		spin_lock(&sbinfo->stat_lock);
		// With no block limit the counts stay 0, whatever the inode limit.
		if (sbinfo->max_blocks >= 0) {
			buf->f_blocks = (u64)sbinfo->max_blocks;
			buf->f_bavail = buf->f_bfree = (u64)sbinfo->free_blocks;
			buf->f_files = (u64)sbinfo->max_inodes;
			buf->f_ffree = (u64)sbinfo->free_inodes;
		}
		spin_unlock(&sbinfo->stat_lock);
	}
	buf->f_namelen = 255;
	return 0;
}

void hugetlbfs_put_super(super_block *sb)
{
	hugetlbfs_sb_info *sbi = HUGETLBFS_SB(sb);
	if (sbi) {
		sb->s_fs_info = nullptr;
		kfree(sbi);
	}
}

inode *hugetlbfs_alloc_inode(super_block *sb)
{
	hugetlbfs_sb_info *sbinfo = HUGETLBFS_SB(sb);
	// Tested without the lock because the sign never changes: a negative count is not touched
	// again, and a limited one stops at 0.
	if (sbinfo->free_inodes >= 0) {
		spin_lock(&sbinfo->stat_lock);
		if (!sbinfo->free_inodes) {
			spin_unlock(&sbinfo->stat_lock);
			return nullptr;
		}
		sbinfo->free_inodes--;
		spin_unlock(&sbinfo->stat_lock);
	}
	// Outside the spinlock, as GFP_KERNEL may sleep. The slot was taken beforehand, so a failure
	// has to give it back.
	auto *p = static_cast<hugetlbfs_inode_info *>(kmem_cache_alloc(hugetlbfs_inode_cachep, GFP_KERNEL));
	if (!p) {
		if (sbinfo->free_inodes >= 0) {
			spin_lock(&sbinfo->stat_lock);
			sbinfo->free_inodes++;
			spin_unlock(&sbinfo->stat_lock);
		}
		return nullptr;
	}
	return &p->vfs_inode;
}

void hugetlbfs_destroy_inode(inode *ino)
{
	hugetlbfs_sb_info *sbinfo = HUGETLBFS_SB(ino->i_sb);
	if (sbinfo->free_inodes >= 0) {
		spin_lock(&sbinfo->stat_lock);
		// Returns the slot taken in hugetlbfs_alloc_inode; each inode freed here was counted once
		// there.
		sbinfo->free_inodes++;
		spin_unlock(&sbinfo->stat_lock);
	}
	kmem_cache_free(hugetlbfs_inode_cachep, HUGETLBFS_I(ino));
}

// The slab constructor: it runs when the cache creates an object, not at each allocation, so
// inodes have to return to the cache in their initialised state.
void init_once(void *foo)
{
	auto *ei = static_cast<hugetlbfs_inode_info *>(foo);
	inode_init_once(&ei->vfs_inode);
}

// The generic show_options prints the string that hugetlbfs_fill_super stored with
// save_mount_options.
const super_operations hugetlbfs_ops = {
	.alloc_inode = hugetlbfs_alloc_inode,
	.destroy_inode = hugetlbfs_destroy_inode,
	.drop_inode = hugetlbfs_drop_inode,
	.delete_inode = hugetlbfs_delete_inode,
	.put_super = hugetlbfs_put_super,
	.statfs = hugetlbfs_statfs,
	.show_options = generic_show_options,
};

const address_space_operations hugetlbfs_aops = {
	.set_page_dirty = hugetlbfs_set_page_dirty,
	.write_begin = hugetlbfs_write_begin,
	.write_end = hugetlbfs_write_end,
};

const inode_operations hugetlbfs_dir_inode_operations = {
	.create = hugetlbfs_create,
	.lookup = simple_lookup,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = hugetlbfs_symlink,
	.mkdir = hugetlbfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = hugetlbfs_mknod,
	.rename = simple_rename,
	.setattr = hugetlbfs_setattr,
};

const inode_operations hugetlbfs_inode_operations = {
	.setattr = hugetlbfs_setattr,
};

// A number with an optional K, M or G suffix that must start with a digit; false otherwise.
bool parse_size(const char *arg, unsigned long long *value, char **rest)
{
	// Refuses an empty value, "-1" or a bare "M". memparse would read text without digits as 0,
	// which here would be a real limit of nothing.
	if (!isdigit((unsigned char)*arg))
		return false;
	*value = memparse(arg, rest);
	return true;
}

int hugetlbfs_parse_options(char *options, hugetlbfs_config *pconfig)
{
	unsigned long long size = 0;
	bool size_given = false, size_percent = false;
	substring_t args[MAX_OPT_ARGS];
	char *p;
	if (!options)
		return 0;
	// strsep cuts the string in place, so the caller has to save the options before parsing.
	while ((p = strsep(&options, ",")) != nullptr) {
		// Skips the empty pieces that doubled or trailing commas leave.
		if (!*p)
			continue;
		int token = match_token(p, tokens, args);
		int option;
		char *arg = nullptr, *rest;
		switch (token) {
		case Opt_uid:
			if (match_int(&args[0], &option))
				goto bad_val;
			pconfig->uid = (uid_t)option;
			break;
		case Opt_gid:
			if (match_int(&args[0], &option))
				goto bad_val;
			pconfig->gid = (gid_t)option;
			break;
		case Opt_mode:
			if (match_octal(&args[0], &option))
				goto bad_val;
			// Keeps the permission and sticky bits: mode=4755 becomes 0755.
			pconfig->mode = (umode_t)(option & 01777U);
			break;
		case Opt_size:
			arg = args[0].from;
			if (!parse_size(arg, &size, &rest))
				goto bad_val;
			size_given = true;
			// rest points just past the number and its suffix. The percentage is only noted here,
			// as the page size may still change.
			size_percent = *rest == '%';
			break;
		case Opt_nr_inodes: {
			unsigned long long n;
			arg = args[0].from;
			if (!parse_size(arg, &n, &rest))
				goto bad_val;
			// Suffixes work here too: nr_inodes=1k allows 1024 inodes.
			pconfig->nr_inodes = (long)n;
			break;
		}
		case Opt_pagesize: {
			unsigned long long ps = memparse(args[0].from, &rest);
			// Finds the pool with exactly this page size; there is no rounding to a near one.
			pconfig->hs = size_to_hstate((unsigned long)ps);
			if (!pconfig->hs) {
				printk(KERN_ERR "hugetlbfs: Unsupported page size %lu MB\n", (unsigned long)(ps >> 20));
				return -EINVAL;
			}
			break;
		}
		default:
			printk(KERN_ERR "hugetlbfs: Bad mount option: \"%s\"\n", p);
			return -EINVAL;
		}
		continue;
	bad_val:
		printk(KERN_ERR "hugetlbfs: Bad value '%s' for mount option '%s'\n", args[0].from, p);
		return -EINVAL;
	}
	// After every option, so that "pagesize" may follow "size".
	if (size_given) {
		unsigned shift = huge_shift(pconfig->hs);
		if (size_percent) {
			// The shift keeps a percentage in the same unit as a byte size, so the last line
			// serves both. With 7 pages in the pool, size=50% becomes 3.5 pages in bytes and ends
			// as 3.
			size <<= shift;
			size = size * pconfig->hs->max_huge_pages / 100;
		}
		// Rounds down to whole huge pages: size=5M with 2 MB pages allows 2.
		pconfig->nr_blocks = (long)(size >> shift);
	}
	return 0;
}

int hugetlbfs_fill_super(super_block *sb, void *data, int)
{
	// Has to come before parsing, which cuts the string apart.
	save_mount_options(sb, static_cast<char *>(data));
	// Without a registered huge page size there is no default pool to take below.
	if (!max_hstate)
		return -EINVAL;
	hugetlbfs_config config;
	config.nr_blocks = -1;
	config.nr_inodes = -1;
	config.uid = current->cred->fsuid;
	config.gid = current->cred->fsgid;
	config.mode = 0755;
	config.hs = default_hstate_ptr();
	int ret = hugetlbfs_parse_options(static_cast<char *>(data), &config);
	if (ret)
		return ret;

	auto *sbinfo = static_cast<hugetlbfs_sb_info *>(kmalloc(sizeof(hugetlbfs_sb_info), GFP_KERNEL));
	if (!sbinfo)
		return -ENOMEM;
	sb->s_fs_info = sbinfo;
	// The pool is fixed for the life of the mount.
	sbinfo->hstate = config.hs;
	spin_lock_init(&sbinfo->stat_lock);
	sbinfo->max_blocks = config.nr_blocks;
	sbinfo->free_blocks = config.nr_blocks;
	sbinfo->max_inodes = config.nr_inodes;
	sbinfo->free_inodes = config.nr_inodes;
	sb->s_maxbytes = 0x7ffffffffffLL;
	sb->s_blocksize = huge_page_size(config.hs);
	sb->s_blocksize_bits = (unsigned char)huge_shift(config.hs);
	sb->s_magic = HUGETLBFS_MAGIC;
	sb->s_op = &hugetlbfs_ops;
	sb->s_time_gran = 1;
	// Needs s_op and s_fs_info in place, because the allocation goes through hugetlbfs_alloc_inode
	// and counts against the limit. The root uses one inode, so nr_inodes=1 leaves none for files.
	inode *root = hugetlbfs_get_inode(sb, config.uid, config.gid, S_IFDIR | config.mode, 0);
	if (!root)
		goto out_free;
	{
		dentry *root_dentry = d_alloc_root(root);
		if (!root_dentry) {
			// Must come before sbinfo is freed: tearing down the inode ends in
			// hugetlbfs_destroy_inode, which reads the counters there.
			iput(root);
			goto out_free;
		}
		sb->s_root = root_dentry;
	}
	return 0;
out_free:
	sb->s_fs_info = nullptr;
	kfree(sbinfo);
	return -ENOMEM;
}

int hugetlbfs_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	// A new superblock for each mount, so that mounts do not share limits, counters or page size.
	return get_sb_nodev(fs_type, flags, data, hugetlbfs_fill_super, mnt);
}

// kill_litter_super drops the extra entry references that hugetlbfs_mknod and hugetlbfs_symlink
// took, which would otherwise keep the tree alive at unmount.
file_system_type hugetlbfs_fs_type = {
	.name = "hugetlbfs",
	.fs_flags = 0,
	.get_sb = hugetlbfs_get_sb,
	.kill_sb = kill_litter_super,
};

bool can_do_hugetlb_shm(void)
{
	return capable(CAP_IPC_LOCK) || in_group_p(sysctl_hugetlb_shm_group);
}

}  // namespace

extern "C" {

int init_hugetlbfs_fs(void);

// Makes a nameless file on the internal mount with its huge pages reserved up front. On success
// *user stays set if the size was charged to that user's locked-memory limit; on failure the
// charge is undone and *user is null. Errors come back as ERR_PTR values, not null.
file *hugetlb_file_setup(const char *name, size_t size, int acctflag, user_struct **user, int creat_flags)
{
	*user = nullptr;
	if (!hugetlbfs_vfsmount)
		return static_cast<file *>(ERR_PTR(-ENOENT));
	if (creat_flags == HUGETLB_SHMFS_INODE && !can_do_hugetlb_shm()) {
		*user = current->cred->user;
		if (user_shm_lock(size, *user)) {
			WARN_ONCE(1, "Using mlock ulimits for SHM_HUGETLB deprecated\n");
		} else {
			*user = nullptr;
			return static_cast<file *>(ERR_PTR(-EPERM));
		}
	}
	dentry *root = hugetlbfs_vfsmount->mnt_root;
	qstr quick_string = {.hash = 0, .len = (unsigned)strlen(name), .name = (const unsigned char *)name};
	int error = -ENOMEM;
	// The entry is not hashed, so the name is only a label and no lookup finds the file.
	dentry *d = d_alloc(root, &quick_string);
	if (!d)
		goto out_shm_unlock;
	{
		error = -ENOSPC;
		inode *ino = hugetlbfs_get_inode(root->d_sb, current->cred->fsuid, current->cred->fsgid, S_IFREG | S_IRWXUGO, 0);
		if (!ino)
			goto out_dentry;
		hstate *h = hstate_inode(ino);
		error = -ENOMEM;
		// Reserving now makes a shortage fail here rather than at a later page fault. With 2 MB
		// pages, a size of 4 MB reserves 2.
		if (hugetlb_reserve_pages(ino, 0, (long)(size >> huge_shift(h)), nullptr, acctflag)) {
			iput(ino);
			goto out_dentry;
		}
		d_instantiate(d, ino);
		ino->i_size = (loff_t)size;
		// With no links, the last reference leads hugetlbfs_drop_inode to delete the file, which
		// returns its pages and reservations.
		ino->i_nlink = 0;
		error = -ENFILE;
		file *f = alloc_file(mntget(hugetlbfs_vfsmount), d, FMODE_WRITE | FMODE_READ,
				     &hugetlbfs_file_operations);
		if (!f) {
			// Gives back the mount reference taken for the file. The dput that follows also
			// releases the inode, now owned by the entry, and with it the reservation.
			mntput(hugetlbfs_vfsmount);
			goto out_dentry;
		}
		return f;
	}
out_dentry:
	dput(d);
out_shm_unlock:
	if (*user) {
		user_shm_unlock(size, *user);
		*user = nullptr;
	}
	return static_cast<file *>(ERR_PTR(error));
}

// Each step relies on the one before: mounting allocates the root inode from the cache, so the
// cache must exist before the type is registered and mounted. The labels undo the steps in
// reverse.
int __init init_hugetlbfs_fs(void)
{
	int error = bdi_init(&hugetlbfs_backing_dev_info);
	if (error)
		return error;
	hugetlbfs_inode_cachep = kmem_cache_create("hugetlbfs_inode_cache", sizeof(hugetlbfs_inode_info), 0, 0,
						   init_once);
	error = -ENOMEM;
	if (!hugetlbfs_inode_cachep)
		goto out2;
	error = register_filesystem(&hugetlbfs_fs_type);
	if (error)
		goto out;
	{
		// Null options mean the defaults: the default page size and no limit on blocks or inodes.
		vfsmount *vfsmount = vfs_kern_mount(&hugetlbfs_fs_type, 0, hugetlbfs_fs_type.name, nullptr);
		if (!IS_ERR(vfsmount)) {
			hugetlbfs_vfsmount = vfsmount;
			return 0;
		}
		error = (int)PTR_ERR(vfsmount);
		// The cache goes: a type left registered would allocate inodes from it.
		unregister_filesystem(&hugetlbfs_fs_type);
	}
out:
	kmem_cache_destroy(hugetlbfs_inode_cachep);
	hugetlbfs_inode_cachep = nullptr;
out2:
	bdi_destroy(&hugetlbfs_backing_dev_info);
	return error;
}

}  // extern "C"

// After the pools (hugetlb_init, level 6): the internal mount needs the default page size.
late_initcall(init_hugetlbfs_fs);
