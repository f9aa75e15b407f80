// The virtual file system's records: file system types, super blocks, inodes, their page
// caches, open files and attribute requests, with the operation tables file systems fill.
#pragma once

#include <quorv/file_mode.h>
#include <quorv/kdev_t.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/path.h>
#include <quorv/prio_tree.h>
#include <quorv/radix-tree.h>
#include <quorv/rcupdate.h>
#include <quorv/rwsem.h>
#include <quorv/seqlock.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>
#include <quorv/types.h>
#include <quorv/wait.h>

// Directory entry types handed to readdir fillers.
#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12

// file_system_type fs_flags.
#define FS_REQUIRES_DEV 0x1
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
#define MS_RMT_MASK (MS_RDONLY | MS_SYNCHRONOUS | MS_MANDLOCK | MS_I_VERSION)

#define S_BIAS (1 << 30)

// inode i_state.
#define I_DIRTY_SYNC 0x1
#define I_DIRTY_DATASYNC 0x2
#define I_DIRTY_PAGES 0x4
#define I_DIRTY (I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES)
#define I_NEW 0x8
#define I_WILL_FREE 0x10
#define I_FREEING 0x20
#define I_CLEAR 0x40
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

// file f_mode.
#define FMODE_READ 0x1
#define FMODE_WRITE 0x2
#define FMODE_LSEEK 0x4
#define FMODE_PREAD 0x8
#define FMODE_PWRITE 0x10
// Readahead reads only what is asked for (fadvise random).
#define FMODE_RANDOM 0x1000

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

#define MAX_LFS_FILESIZE ((loff_t)0x7fffffffffffffffLL)

typedef unsigned int fmode_t;
typedef unsigned long pgoff_t;

extern "C" {
struct address_space;
struct backing_dev_info;
struct block_device;
struct cdev;
struct cred;
struct dentry;
struct dquot;
struct dquot_operations;
struct export_operations;
struct file;
struct file_lock;
struct fiemap_extent_info;
struct inode;
struct iovec;
struct kiocb;
struct module;
struct mtd_info;
struct nameidata;
struct page;
struct pid;
struct pipe_inode_info;
struct poll_table_struct;
struct posix_acl;
struct quotactl_ops;
struct seq_file;
struct super_block;
struct task_struct;
struct user_beancounter;
struct ve_struct;
struct vfsmount;
struct writeback_control;
struct xattr_handler;
struct kstatfs;
struct files_struct;

// The size sequence counter: a writer makes it odd while it changes i_size.
struct seqcount_t {
	unsigned sequence;
};

// Called by readdir for each entry: (context, name, length, offset, inode number, type).
typedef int (*filldir_t)(void *, const char *, int, loff_t, u64, unsigned);

struct file_system_type {
	const char *name;
	int fs_flags;
	int (*get_sb)(file_system_type *, int, const char *, void *, vfsmount *);
	void (*kill_sb)(super_block *);
	module *owner;
	file_system_type *next;
	list_head fs_supers;
	file_system_type *proto;  // the type this one was copied from, or itself
	ve_struct *owner_env;
};

struct super_operations {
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

// Quota state of an instance; the quota code completes what it keeps per type.
#define MAXQUOTAS 2
struct quota_info {
	unsigned int flags;
	mutex dqio_mutex;
	mutex dqonoff_mutex;
	rw_semaphore dqptr_sem;
	inode *files[MAXQUOTAS];
	void *info[MAXQUOTAS];
	const void *ops[MAXQUOTAS];
	void *zqdq_master;
	int zqdq_count;
};

struct super_block {
	list_head s_list;
	u32 s_dev;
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
	list_head s_instances;
	quota_info s_dquot;
	int s_frozen;
	wait_queue_head_t s_wait_unfrozen;
	char s_id[32];
	void *s_fs_info;
	fmode_t s_mode;
	mutex s_vfs_rename_mutex;
	u32 s_time_gran;
	char *s_subtype;
	char *s_options;
};

struct address_space_operations {
	int (*writepage)(page *page, writeback_control *wbc);
	int (*readpage)(file *, page *);
	void (*sync_page)(page *);
	int (*writepages)(address_space *, writeback_control *);
	int (*set_page_dirty)(page *page);
	int (*readpages)(file *filp, address_space *mapping, list_head *pages, unsigned nr_pages);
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

struct file_operations {
	module *owner;
	loff_t (*llseek)(file *, loff_t, int);
	ssize_t (*read)(file *, char *, size_t, loff_t *);
	ssize_t (*write)(file *, const char *, size_t, loff_t *);
	ssize_t (*aio_read)(kiocb *, const iovec *, unsigned long, loff_t);
	ssize_t (*aio_write)(kiocb *, const iovec *, unsigned long, loff_t);
	int (*readdir)(file *, void *, filldir_t);
	unsigned int (*poll)(file *, poll_table_struct *);
	int (*ioctl)(inode *, file *, unsigned int, unsigned long);
	long (*unlocked_ioctl)(file *, unsigned int, unsigned long);
	long (*compat_ioctl)(file *, unsigned int, unsigned long);
	int (*mmap)(file *, struct vm_area_struct *);
	int (*open)(inode *, file *);
	int (*flush)(file *, files_struct *id);
	int (*release)(inode *, file *);
	int (*fsync)(file *, dentry *, int datasync);
	int (*aio_fsync)(kiocb *, int datasync);
	int (*fasync)(int, file *, int);
	int (*lock)(file *, int, file_lock *);
	ssize_t (*sendpage)(file *, page *, int, size_t, loff_t *, int);
	unsigned long (*get_unmapped_area)(file *, unsigned long, unsigned long, unsigned long,
					   unsigned long);
	int (*check_flags)(int);
	int (*flock)(file *, int, file_lock *);
	ssize_t (*splice_write)(pipe_inode_info *, file *, loff_t *, size_t, unsigned int);
	ssize_t (*splice_read)(file *, loff_t *, pipe_inode_info *, size_t, unsigned int);
	int (*setlease)(file *, long, file_lock **);
	file *(*get_host)(file *);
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
	address_space *i_mapping;
	address_space i_data;
	dquot *i_dquot[MAXQUOTAS];
	zq_quota_ilink i_qlnk;
	list_head i_devices;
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
	posix_acl *i_acl;
	posix_acl *i_default_acl;
	void *i_private;
};

// An ACL pointer holding this value has not been read yet.
#define ACL_NOT_CACHED ((posix_acl *)-1)

struct iattr {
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

struct fown_struct {
	rwlock_t lock;
	pid *pid;
	int pid_type;
	uid_t uid, euid;
	int signum;
};

struct file_ra_state {
	pgoff_t start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

struct file {
	union {
		list_head fu_list;
		rcu_head fu_rcuhead;
	} f_u;
	path f_path;
	const file_operations *f_op;
	spinlock_t f_lock;
	atomic_t f_count;
	unsigned int f_flags;
	fmode_t f_mode;
	loff_t f_pos;
	fown_struct f_owner;
	const cred *f_cred;
	file_ra_state f_ra;
	user_beancounter *f_ub;
	u64 f_version;
	void *private_data;
	list_head f_ep_links;
	address_space *f_mapping;
	ve_struct *owner_env;
};

struct files_stat_struct {
	int nr_files;
	int nr_free_files;
	int max_files;
};

struct inodes_stat_t {
	int nr_inodes;
	int nr_unused;
	int dummy[5];
};
}

#define f_dentry f_path.dentry
#define f_vfsmnt f_path.mnt

inline bool special_file(umode_t mode)
{
	return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// The 64-bit size read consistently against a concurrent i_size_write.
inline loff_t i_size_read(const inode *inode)
{
	unsigned seq;
	loff_t size;
	do {
		seq = __atomic_load_n(&inode->i_size_seqcount.sequence, __ATOMIC_ACQUIRE);
		size = inode->i_size;
	} while ((seq & 1) || seq != __atomic_load_n(&inode->i_size_seqcount.sequence, __ATOMIC_ACQUIRE));
	return size;
}

// Writers are serialised by i_mutex.
inline void i_size_write(inode *inode, loff_t size)
{
	__atomic_add_fetch(&inode->i_size_seqcount.sequence, 1, __ATOMIC_SEQ_CST);
	inode->i_size = size;
	__atomic_add_fetch(&inode->i_size_seqcount.sequence, 1, __ATOMIC_SEQ_CST);
}

extern "C" {
// Start-up.
void vfs_caches_init_early(void);
void vfs_caches_init(unsigned long mempages);
void inode_init_early(void);
void inode_init(void);

// File system types.
extern file_system_type *file_systems;
extern rwlock_t file_systems_lock;
int register_filesystem(file_system_type *fs);
int unregister_filesystem(file_system_type *fs);
file_system_type *get_fs_type(const char *name);
void get_filesystem(file_system_type *fs);
void put_filesystem(file_system_type *fs);
int try_get_filesystem(file_system_type *fs);
int get_filesystem_list(char *buf);
// A container's private copy of a type (and its internal mount when p_mnt is given).
int register_ve_fs_type(ve_struct *ve, file_system_type *templ, file_system_type **p_fs_type,
			vfsmount **p_mnt);
// Unregisters the copy, unmounts its instances in the caller's name space and drops the mount.
void unregister_ve_fs_type(file_system_type *local_fs_type, vfsmount *local_fs_mount);
long sys_sysfs(int option, unsigned long arg1, unsigned long arg2);
// /proc/filesystems: the types the reader's container sees.
extern const file_operations filesystems_proc_fops;

// Super blocks.
extern list_head super_blocks;
extern spinlock_t sb_lock;
extern const int unnamed_dev_majors[16];
super_block *sget(file_system_type *type, int (*test)(super_block *, void *),
		  int (*set)(super_block *, void *), void *data);
int get_sb_nodev(file_system_type *fs_type, int flags, void *data,
		 int (*fill_super)(super_block *, void *, int), vfsmount *mnt);
int get_sb_single(file_system_type *fs_type, int flags, void *data,
		  int (*fill_super)(super_block *, void *, int), vfsmount *mnt);
int get_sb_ns(file_system_type *fs_type, int flags, void *data,
	      int (*fill_super)(super_block *, void *, int), vfsmount *mnt);
int set_anon_super(super_block *s, void *data);
void kill_anon_super(super_block *sb);
void kill_litter_super(super_block *sb);
void deactivate_super(super_block *sb);
void deactivate_locked_super(super_block *sb);
void generic_shutdown_super(super_block *sb);
void put_super(super_block *sb);
int __put_super_and_need_restart(super_block *sb);
int do_remount_sb(super_block *sb, int flags, void *data, int force);
super_block *user_get_super(u32 dev);
void drop_super(super_block *sb);
void lock_super(super_block *sb);
void unlock_super(super_block *sb);
void sync_supers(void);
// A stand-alone mount of an instance of the type, or an error pointer.
vfsmount *vfs_kern_mount(file_system_type *type, int flags, const char *name, void *data);
// An internal mount of the type (named after it), or an error pointer.
vfsmount *kern_mount_data(file_system_type *type, void *data);
// Instances on a block device, the emergency read-only remount and the ustat call.
struct ustat {
	s32 f_tfree;
	u32 f_tinode;
	char f_fname[6];
	char f_fpack[6];
};
static_assert(sizeof(ustat) == 20);
super_block *get_super(block_device *bdev);
super_block *get_active_super(block_device *bdev);
void emergency_remount(void);
long sys_ustat(unsigned dev, ustat *ubuf);

// Inode cache.
extern hlist_head *inode_hashtable;
extern unsigned int i_hash_mask;
extern unsigned int i_hash_shift;
extern inodes_stat_t inodes_stat;
extern spinlock_t inode_lock;
extern int sysctl_vfs_cache_pressure;
inode *alloc_inode(super_block *sb);
int inode_init_always(super_block *sb, inode *inode);
void inode_init_once(inode *inode);
inode *new_inode(super_block *sb);
inode *iget_locked(super_block *sb, unsigned long ino);
inode *iget5_locked(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
		    int (*set)(inode *, void *), void *data);
void unlock_new_inode(inode *inode);
inode *ilookup(super_block *sb, unsigned long ino);
inode *ilookup5(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data);
inode *ilookup5_nowait(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
		       void *data);
int insert_inode_locked(inode *inode);
int insert_inode_locked4(inode *ino, unsigned long hashval, int (*test)(inode *, void *),
			 void *data);
void __insert_inode_hash(inode *inode, unsigned long hashval);
void remove_inode_hash(inode *inode);
void inode_add_to_lists(super_block *sb, inode *inode);
inode *igrab(inode *inode);
void __iget(inode *inode);
void iput(inode *inode);
void generic_drop_inode(inode *inode);
void generic_delete_inode(inode *inode);
int generic_detach_inode(inode *inode);
void clear_inode(inode *inode);
int invalidate_inodes_check(super_block *sb, int check);
unsigned long iunique(super_block *sb, unsigned long max_reserved);
void init_special_inode(inode *inode, umode_t mode, u32 rdev);
void file_update_time(file *file);
int inode_needs_sync(inode *inode);
unsigned long bmap(inode *inode, unsigned long block);
int inode_wait(void *word);
void wait_on_inode(inode *inode);
void __mark_inode_dirty(inode *inode, int flags);
int write_inode_now(inode *inode, int sync);
void truncate_inode_pages(address_space *mapping, loff_t lstart);
int shrink_icache_memory(int nr, gfp_t gfp_mask);

// Attribute changes and bad inodes.
int notify_change(dentry *dentry, iattr *attr);
int inode_change_ok(const inode *inode, iattr *attr);
int inode_setattr(inode *inode, const iattr *attr);
int inode_newsize_ok(const inode *inode, loff_t offset);
void fsstack_copy_inode_size(inode *dst, const inode *src);
void fsstack_copy_attr_all(inode *dest, const inode *src, int (*get_nlinks)(inode *));
void make_bad_inode(inode *inode);
int is_bad_inode(inode *inode);
void iget_failed(inode *inode);
timespec current_fs_time(super_block *sb);
// vm.drop_caches: bit 0x1 drops clean page-cache pages, bit 0x2 shrinks the slab caches.
struct ctl_table;
extern int sysctl_drop_caches;
int drop_caches_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos);

// Status.
void generic_fillattr(inode *inode, kstat *stat);

// File status: the lookups behind the stat calls and space accounting; what ioctl calls of
// other services.
int vfs_getattr(vfsmount *mnt, dentry *dentry, kstat *stat);
int vfs_fstatat(int dfd, const char __user *filename, kstat *stat, int flag);
int vfs_stat(const char __user *name, kstat *stat);
int vfs_lstat(const char __user *name, kstat *stat);
int vfs_fstat(unsigned int fd, kstat *stat);
void __inode_add_bytes(inode *inode, loff_t bytes);
void inode_add_bytes(inode *inode, loff_t bytes);
void inode_sub_bytes(inode *inode, loff_t bytes);
loff_t inode_get_bytes(inode *inode);
void inode_set_bytes(inode *inode, loff_t bytes);
super_block *freeze_bdev(block_device *bdev);
int thaw_bdev(block_device *bdev, super_block *sb);

// Open files and mounts: what the file-system core calls of them.
void files_init(unsigned long mempages);

// Attribute and directory calls: size, preallocation, mode, owner, working directory and root.
#define FALLOC_FL_KEEP_SIZE 0x1
int do_truncate(dentry *dentry, loff_t length, unsigned int time_attrs, file *filp);
int do_fallocate(file *filp, int mode, loff_t offset, loff_t len);
long sys_truncate(const char *path, long length);
long sys_truncate64(const char *path, loff_t length);
long sys_ftruncate64(unsigned int fd, loff_t length);
long sys_fallocate(int fd, int mode, loff_t offset, loff_t len);
long sys_fchdir(unsigned int fd);
long do_fchmodat(int dfd, const char *filename, umode_t mode, int flag);
long sys_fchmodat(int dfd, const char *filename, umode_t mode);
long sys_lchmod(const char *filename, umode_t mode);
long sys_fchownat(int dfd, const char *filename, uid_t user, gid_t group, int flag);

}

inline bool IS_APPEND(const inode *inode) { return inode->i_flags & S_APPEND; }
inline bool IS_IMMUTABLE(const inode *inode) { return inode->i_flags & S_IMMUTABLE; }
inline bool IS_SWAPFILE(const inode *inode) { return inode->i_flags & S_SWAPFILE; }
inline bool IS_NOATIME(const inode *inode) { return inode->i_flags & S_NOATIME; }

inline void mark_inode_dirty(inode *inode) { __mark_inode_dirty(inode, I_DIRTY); }
inline void mark_inode_dirty_sync(inode *inode) { __mark_inode_dirty(inode, I_DIRTY_SYNC); }

inline void inc_nlink(inode *inode) { inode->i_nlink++; }
inline void drop_nlink(inode *inode) { inode->i_nlink--; }
inline void clear_nlink(inode *inode) { inode->i_nlink = 0; }
inline void insert_inode_hash(inode *inode) { __insert_inode_hash(inode, inode->i_ino); }

// Sync and time setting (writeback).
// Special nanosecond values of a time pair: the current time, and leave unchanged.
#define UTIME_NOW ((1l << 30) - 1l)
#define UTIME_OMIT ((1l << 30) - 2l)

// sync_file_range flags.
#define SYNC_FILE_RANGE_WAIT_BEFORE 1
#define SYNC_FILE_RANGE_WRITE 2
#define SYNC_FILE_RANGE_WAIT_AFTER 4

extern "C" {
// The times of utime and lutime, in seconds.
struct utimbuf {
	time_t actime;
	time_t modtime;
};
static_assert(sizeof(utimbuf) == 8);

void touch_atime(vfsmount *mnt, dentry *dentry);
int sync_filesystem(super_block *sb);
void sync_filesystems(int wait);
void emergency_sync(void);
int file_fsync(file *filp, dentry *dentry, int datasync);
int vfs_fsync_range(file *file, dentry *dentry, loff_t start, loff_t end, int datasync);
int vfs_fsync(file *file, dentry *dentry, int datasync);
int generic_write_sync(file *file, loff_t pos, loff_t count);
int do_sync_mapping_range(address_space *mapping, loff_t offset, loff_t endbyte, unsigned int flags);
long sys_sync(void);
long sys_fsync(unsigned int fd);
long sys_fdatasync(unsigned int fd);
long sys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags);
long sys_sync_file_range2(int fd, unsigned int flags, loff_t offset, loff_t nbytes);
long sys_utime(char __user *filename, utimbuf __user *times);
long sys_lutime(char __user *filename, utimbuf __user *times);
long sys_utimes(char __user *filename, timeval __user *utimes);
long sys_futimesat(int dfd, const char __user *filename, timeval __user *utimes);
long sys_utimensat(int dfd, const char __user *filename, timespec __user *utimes, int flags);
}
