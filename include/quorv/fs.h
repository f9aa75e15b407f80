// The virtual file system: file system types, super blocks, inodes, their page caches, open
// files and attribute requests, with the calls of the file-system core. The records are in
// fs_super.h, fs_inode.h and fs_file.h, their names in fs_types.h: a header that only passes
// them on includes those, a file that calls the core includes this.
#pragma once

#include <quorv/file_mode.h>
#include <quorv/fs_file.h>
#include <quorv/fs_inode.h>
#include <quorv/fs_super.h>
#include <quorv/fs_types.h>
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

extern "C" {
struct inodes_stat_t {
	int nr_inodes;
	int nr_unused;
	int dummy[5];
};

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
// Frees an inode through its super block (after clear_inode); wakes those waiting for it.
void destroy_inode(inode *inode);
void wake_up_inode(inode *inode);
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

inline void mark_inode_dirty(inode *inode) { __mark_inode_dirty(inode, I_DIRTY); }
inline void mark_inode_dirty_sync(inode *inode) { __mark_inode_dirty(inode, I_DIRTY_SYNC); }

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
