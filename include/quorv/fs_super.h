// File system types and their mounted instances: the super block, its operations and its
// quota state, with the mount flags kept in it.
#pragma once

#include <quorv/fs_types.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/rwsem.h>
#include <quorv/types.h>
#include <quorv/wait.h>

// file_system_type fs_flags.
#define FS_REQUIRES_DEV 0x1
// These bits belong in fs_flags and overlap the mount flags below: 0x2 is FS_BINARY_MOUNTDATA here
// but MS_NOSUID in s_flags.
#define FS_BINARY_MOUNTDATA 0x2
#define FS_HAS_SUBTYPE 0x4
#define FS_VIRTUALIZED 0x40
#define FS_MANGLE_PROC 0x80
#define FS_REVAL_DOT 0x4000
#define FS_RENAME_DOES_D_MOVE 0x8000

// Mount flags kept in s_flags.
#define MS_RDONLY 0x1
#define MS_NOSUID 0x2
#define MS_NODEV 0x4
#define MS_NOEXEC 0x8
#define MS_SYNCHRONOUS 0x10
#define MS_REMOUNT 0x20
#define MS_MANDLOCK 0x40
#define MS_DIRSYNC 0x80
#define MS_NOATIME 0x400
#define MS_NODIRATIME 0x800
#define MS_SILENT 0x8000
#define MS_POSIXACL 0x10000  // the file system applies the umask itself (through ACLs)
#define MS_KERNMOUNT 0x400000
#define MS_I_VERSION 0x800000
#define MS_ACTIVE 0x40000000
#define MS_NOUSER 0x80000000
// Comes to 0x800051. Replacing just these bits of s_flags leaves the rest, such as MS_NOSUID and
// MS_ACTIVE, as they were.
#define MS_RMT_MASK (MS_RDONLY | MS_SYNCHRONOUS | MS_MANDLOCK | MS_I_VERSION)

// 1073741824, the highest single bit a positive int can hold. Adding it twice to an int would
// overflow.
#define S_BIAS (1 << 30)

extern "C" {
struct file_system_type {
	const char *name;
	int fs_flags;
	int (*get_sb)(file_system_type *, int, const char *, void *, vfsmount *);
	void (*kill_sb)(super_block *);
	module *owner;
	// The link is inside the type itself, so a type can be on the list just once and must stay in
	// memory while it is registered.
	file_system_type *next;
	list_head fs_supers;
	// Compare the proto of two types to see whether they are the same kind: a container's copy has
	// its own address but shares this pointer with its original.
	file_system_type *proto;  // the type this one was copied from, or itself
	ve_struct *owner_env;
};

struct super_operations {
	// Pairs with destroy_inode: a file system that embeds the inode in a larger record needs both,
	// so that the record is freed the way it was allocated.
	inode *(*alloc_inode)(super_block *sb);
	void (*destroy_inode)(inode *);
	void (*dirty_inode)(inode *);
	int (*write_inode)(inode *, int);
	void (*drop_inode)(inode *);
	void (*delete_inode)(inode *);
	void (*put_super)(super_block *);
	void (*write_super)(super_block *);
	int (*sync_fs)(super_block *sb, int wait);
	int (*freeze_fs)(super_block *);
	int (*unfreeze_fs)(super_block *);
	int (*statfs)(dentry *, kstatfs *);
	int (*remount_fs)(super_block *, int *, char *);
	void (*clear_inode)(inode *);
	void (*umount_begin)(super_block *);
	int (*show_options)(seq_file *, vfsmount *);
	int (*show_stats)(seq_file *, vfsmount *);
	ssize_t (*quota_read)(super_block *, int, char *, size_t, loff_t);
	ssize_t (*quota_write)(super_block *, int, const char *, size_t, loff_t);
	int (*get_quota_root)(super_block *, inode *, inode **);
	int (*bdev_try_to_free_page)(super_block *, page *, gfp_t);
};

// Quota state of an instance; the per-type records live in <quorv/quota.h>.
struct mem_dqinfo;
struct quota_format_ops;

struct quota_info {
	unsigned int flags;
	mutex dqio_mutex;
	mutex dqonoff_mutex;
	rw_semaphore dqptr_sem;
	// The three arrays share one index, the quota type, so files[t], info[t] and ops[t] describe
	// the same quota.
	inode *files[MAXQUOTAS];
	mem_dqinfo *info[MAXQUOTAS];
	const quota_format_ops *ops[MAXQUOTAS];
	void *zqdq_master;
	int zqdq_count;
};

struct super_block {
	list_head s_list;
	u32 s_dev;
	// The block size is kept twice, in bytes and as a shift, and both must change together: 4096
	// goes with 12.
	unsigned long s_blocksize;
	unsigned char s_blocksize_bits;
	unsigned char s_dirt;
	loff_t s_maxbytes;
	file_system_type *s_type;
	const super_operations *s_op;
	const dquot_operations *dq_op;
	const quotactl_ops *s_qcop;
	const export_operations *s_export_op;
	unsigned long s_flags;
	unsigned long s_magic;
	dentry *s_root;
	rw_semaphore s_umount;
	mutex s_lock;
	// A plain int, so changes to it need a lock around them, unlike the atomic s_active.
	int s_count;
	int s_need_sync;
	atomic_t s_active;
	const xattr_handler **s_xattr;
	list_head s_inodes;
	hlist_head s_anon;
	list_head s_files;
	list_head s_dentry_lru;
	int s_nr_dentry_unused;
	block_device *s_bdev;
	backing_dev_info *s_bdi;
	mtd_info *s_mtd;
	// The link in the type's fs_supers. s_list is a separate link, so an instance can be on both
	// lists at once.
	list_head s_instances;
	quota_info s_dquot;
	int s_frozen;
	wait_queue_head_t s_wait_unfrozen;
	// Room for 31 characters and the terminating zero.
	char s_id[32];
	void *s_fs_info;
	fmode_t s_mode;
	mutex s_vfs_rename_mutex;
	u32 s_time_gran;
	char *s_subtype;
	char *s_options;
};
}
