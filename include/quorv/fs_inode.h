// Inodes: the record of a file in its file system, the page cache it keeps (its address
// space), their operations, and the attribute requests and status records built from them.
#pragma once

#include <quorv/file_mode.h>
#include <quorv/fs_types.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/prio_tree.h>
#include <quorv/radix-tree.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>
#include <quorv/types.h>

// inode i_state.
#define I_DIRTY_SYNC 0x1
#define I_DIRTY_DATASYNC 0x2
#define I_DIRTY_PAGES 0x4
// The value is 0x7, so a test against it is true when one or more of the three bits is set.
// mark_inode_dirty passes all three, mark_inode_dirty_sync just 0x1.
#define I_DIRTY (I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES)
#define I_NEW 0x8
#define I_WILL_FREE 0x10
#define I_FREEING 0x20
#define I_CLEAR 0x40
// A bit number, for calls that take a bit position; I_LOCK is its mask, 0x80, and I_SYNC is 0x100.
// Mixing them up goes unnoticed by the compiler: i_state & __I_LOCK would test 0x7, the dirty
// bits.
#define __I_LOCK 7
#define I_LOCK (1 << __I_LOCK)
#define __I_SYNC 8
#define I_SYNC (1 << __I_SYNC)

// inode i_flags.
#define S_SYNC 0x1
#define S_NOATIME 0x2
#define S_APPEND 0x4
#define S_IMMUTABLE 0x8
#define S_DEAD 0x10
#define S_NOQUOTA 0x20
#define S_DIRSYNC 0x40
#define S_NOCMTIME 0x80
#define S_SWAPFILE 0x100
#define S_PRIVATE 0x200
#define S_FREE_AT_LAST_PUT 0x20000  // freed at the last reference even while the instance is active

// iattr ia_valid.
#define ATTR_MODE 0x1
#define ATTR_UID 0x2
#define ATTR_GID 0x4
#define ATTR_SIZE 0x8
#define ATTR_ATIME 0x10
#define ATTR_MTIME 0x20
#define ATTR_CTIME 0x40
#define ATTR_ATIME_SET 0x80
#define ATTR_MTIME_SET 0x100
#define ATTR_FORCE 0x200
#define ATTR_KILL_SUID 0x800
#define ATTR_KILL_SGID 0x1000
#define ATTR_FILE 0x2000
#define ATTR_KILL_PRIV 0x4000
#define ATTR_OPEN 0x8000
#define ATTR_TIMES_SET 0x10000

extern "C" {
// The size sequence counter: a writer makes it odd while it changes i_size.
struct seqcount_t {
	// Must start even, or i_size_read never leaves its loop. Each write adds two, and wrapping
	// past the largest unsigned value keeps odd and even apart.
	unsigned sequence;
};

struct address_space_operations {
	int (*writepage)(page *page, writeback_control *wbc);
	int (*readpage)(file *, page *);
	void (*sync_page)(page *);
	int (*writepages)(address_space *, writeback_control *);
	int (*set_page_dirty)(page *page);
	int (*readpages)(file *filp, address_space *mapping, list_head *pages, unsigned nr_pages);
	// The page and the private value handed back through pagep and fsdata go on to write_end,
	// which finishes the same write. There, copied can be less than len when the copy stopped
	// early.
	int (*write_begin)(file *, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
			   page **pagep, void **fsdata);
	int (*write_end)(file *, address_space *mapping, loff_t pos, unsigned len, unsigned copied,
			 page *page, void *fsdata);
	unsigned long (*bmap)(address_space *, unsigned long);
	void (*invalidatepage)(page *, unsigned long);
	int (*releasepage)(page *, gfp_t);
	ssize_t (*direct_IO)(int, kiocb *, const iovec *iov, loff_t offset, unsigned long nr_segs);
	int (*get_xip_mem)(address_space *, pgoff_t, int, void **, unsigned long *);
	int (*migratepage)(address_space *, page *, page *);
	int (*launder_page)(page *);
	int (*is_partially_uptodate)(page *, void *desc, unsigned long);
	int (*error_remove_page)(address_space *, page *);
};

struct address_space {
	inode *host;
	radix_tree_root page_tree;
	spinlock_t tree_lock;
	unsigned int i_mmap_writable;
	prio_tree_root i_mmap;
	list_head i_mmap_nonlinear;
	spinlock_t i_mmap_lock;
	unsigned int truncate_count;
	unsigned long nrpages;
	pgoff_t writeback_index;
	const address_space_operations *a_ops;
	unsigned long flags;  // low bits: the page allocation mask
	backing_dev_info *backing_dev_info;
	spinlock_t private_lock;
	list_head private_list;
	address_space *assoc_mapping;
};

struct inode_operations {
	int (*create)(inode *, dentry *, int, nameidata *);
	dentry *(*lookup)(inode *, dentry *, nameidata *);
	int (*link)(dentry *, inode *, dentry *);
	int (*unlink)(inode *, dentry *);
	int (*symlink)(inode *, dentry *, const char *);
	int (*mkdir)(inode *, dentry *, int);
	int (*rmdir)(inode *, dentry *);
	int (*mknod)(inode *, dentry *, int, u32);
	int (*rename)(inode *, dentry *, inode *, dentry *);
	int (*readlink)(dentry *, char *, int);
	// The returned pointer is the file system's own cookie, given back to put_link as its last
	// argument so that it can release what this call took.
	void *(*follow_link)(dentry *, nameidata *);
	void (*put_link)(dentry *, nameidata *, void *);
	void (*truncate)(inode *);
	int (*permission)(inode *, int);
	int (*check_acl)(inode *, int);
	int (*setattr)(dentry *, struct iattr *);
	int (*getattr)(vfsmount *mnt, dentry *, struct kstat *);
	int (*setxattr)(dentry *, const char *, const void *, size_t, int);
	ssize_t (*getxattr)(dentry *, const char *, void *, size_t);
	ssize_t (*listxattr)(dentry *, char *, size_t);
	int (*removexattr)(dentry *, const char *);
	void (*truncate_range)(inode *, loff_t, loff_t);
	long (*fallocate)(inode *, int mode, loff_t offset, loff_t len);
	int (*fiemap)(inode *, fiemap_extent_info *, u64 start, u64 len);
};

// The container quota link; only code outside the image uses it.
struct zq_quota_ilink {
	void *qmblk;
	void *qugid[2];
	list_head list;
	unsigned char origin;
};

struct inode {
	hlist_node i_hash;
	list_head i_list;
	list_head i_sb_list;
	list_head i_dentry;
	unsigned long i_ino;
	atomic_t i_count;
	unsigned int i_nlink;
	uid_t i_uid;
	gid_t i_gid;
	u32 i_rdev;
	u64 i_version;
	loff_t i_size;
	// Guards i_size alone. Code without i_mutex reads the size through i_size_read; a holder of
	// i_mutex can read i_size directly, as writers need that mutex.
	seqcount_t i_size_seqcount;
	timespec i_atime;
	timespec i_mtime;
	timespec i_ctime;
	u64 i_blocks;  // 512-byte units
	unsigned int i_blkbits;
	unsigned short i_bytes;
	umode_t i_mode;
	spinlock_t i_lock;
	mutex i_mutex;
	rw_semaphore i_alloc_sem;
	const inode_operations *i_op;
	const file_operations *i_fop;
	super_block *i_sb;
	file_lock *i_flock;
	// The page cache in use for this inode, which need not be the embedded i_data below. Code that
	// wants the file's pages follows this pointer, since going straight to i_data could miss them.
	address_space *i_mapping;
	address_space i_data;
	dquot *i_dquot[MAXQUOTAS];
	zq_quota_ilink i_qlnk;
	list_head i_devices;
	// One pointer with three readings; the file type in i_mode tells which applies. Check it
	// first, because a pipe's pointer read as i_cdev would be taken for a different record.
	union {
		pipe_inode_info *i_pipe;
		block_device *i_bdev;
		cdev *i_cdev;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	hlist_head i_fsnotify_mark_entries;
	list_head inotify_watches;
	mutex inotify_mutex;
	unsigned long i_state;
	unsigned long dirtied_when;
	unsigned int i_flags;
	atomic_t i_writecount;
	// Null and ACL_NOT_CACHED are different states, and a null test alone does not make the
	// pointer usable: the value -1 passes it. Compare with ACL_NOT_CACHED before following it.
	posix_acl *i_acl;
	posix_acl *i_default_acl;
	void *i_private;
};

// An ACL pointer holding this value has not been read yet.
#define ACL_NOT_CACHED ((posix_acl *)-1)

struct iattr {
	// Says which of the fields below carry a request; the others may hold leftovers. A change of
	// mode and change time is ATTR_MODE | ATTR_CTIME, 0x41.
	unsigned int ia_valid;
	umode_t ia_mode;
	uid_t ia_uid;
	gid_t ia_gid;
	loff_t ia_size;
	timespec ia_atime;
	timespec ia_mtime;
	timespec ia_ctime;
	file *ia_file;
};

// Holds plain values and no pointers, so a filled record stays usable after the inode it describes
// is gone.
struct kstat {
	u64 ino;
	u32 dev;
	umode_t mode;
	unsigned int nlink;
	uid_t uid;
	gid_t gid;
	u32 rdev;
	loff_t size;
	timespec atime;
	timespec mtime;
	timespec ctime;
	unsigned long blksize;
	unsigned long long blocks;
};

}

inline bool special_file(umode_t mode)
{
	// The types are codes, not single bits, so each test compares the whole S_IFMT field: S_IFBLK
	// (0060000) contains the bit of S_IFCHR (0020000). Mode 0020666 gives true; regular files,
	// directories and symbolic links give false.
	return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// The 64-bit size read consistently against a concurrent i_size_write.
inline loff_t i_size_read(const inode *inode)
{
	unsigned seq;
	loff_t size;
	do {
		// Takes no lock and retries instead. If the count was 4 and a writer finishes meanwhile,
		// the second load gives 6 and the size is read again. Without this, a change from
		// 0xffffffff to 0x100000000, stored in two halves, could be seen as 0 or 0x1ffffffff.
		seq = __atomic_load_n(&inode->i_size_seqcount.sequence, __ATOMIC_ACQUIRE);
		size = inode->i_size;
	} while ((seq & 1) || seq != __atomic_load_n(&inode->i_size_seqcount.sequence, __ATOMIC_ACQUIRE));
	return size;
}

// Writers are serialised by i_mutex.
inline void i_size_write(inode *inode, loff_t size)
{
	// The count goes from 4 to 5, the size is stored, then it goes to 6. Two overlapping writers
	// would make it even with a store still under way, hence i_mutex. Readers spin while it is
	// odd, so keep nothing but the store between the two steps.
	__atomic_add_fetch(&inode->i_size_seqcount.sequence, 1, __ATOMIC_SEQ_CST);
	inode->i_size = size;
	__atomic_add_fetch(&inode->i_size_seqcount.sequence, 1, __ATOMIC_SEQ_CST);
}

// These tests look at the inode's own i_flags and not at the mount flags in s_flags. The bool
// result matters for bits above the low byte: S_SWAPFILE (0x100) would become 0 in a char.
inline bool IS_APPEND(const inode *inode) { return inode->i_flags & S_APPEND; }
inline bool IS_IMMUTABLE(const inode *inode) { return inode->i_flags & S_IMMUTABLE; }
inline bool IS_SWAPFILE(const inode *inode) { return inode->i_flags & S_SWAPFILE; }
inline bool IS_NOATIME(const inode *inode) { return inode->i_flags & S_NOATIME; }
inline bool IS_NOQUOTA(const inode *inode) { return inode->i_flags & S_NOQUOTA; }

// The link count helpers are plain updates that neither lock nor mark the inode dirty; both are
// left to the caller. drop_nlink needs a count of at least 1, as i_nlink is unsigned and 0 would
// wrap to 4294967295.
inline void inc_nlink(inode *inode) { inode->i_nlink++; }
inline void drop_nlink(inode *inode) { inode->i_nlink--; }
inline void clear_nlink(inode *inode) { inode->i_nlink = 0; }
