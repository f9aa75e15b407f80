// Mounts: a super block's tree (or a subtree of it) attached at a dentry of another mount,
// the hash that finds it during the walk, propagation between mounts and the mount calls.
#pragma once

#include <quorv/fs_types.h>
#include <quorv/list.h>
#include <quorv/path.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/ve.h>

// Per-mount flags.
#define MNT_NOSUID 0x1
#define MNT_NODEV 0x2
#define MNT_NOEXEC 0x4
#define MNT_NOATIME 0x8
#define MNT_NODIRATIME 0x10
#define MNT_RELATIME 0x20
#define MNT_READONLY 0x40
#define MNT_STRICTATIME 0x80
#define MNT_SHRINKABLE 0x100
#define MNT_WRITE_HOLD 0x200
#define MNT_SHARED 0x1000
#define MNT_UNBINDABLE 0x2000
#define MNT_PNODE_MASK (MNT_SHARED | MNT_UNBINDABLE)

// Mount call flags beyond those kept in s_flags (<quorv/fs_super.h>).
#define MS_BIND 0x1000
#define MS_MOVE 0x2000
#define MS_REC 0x4000
#define MS_UNBINDABLE 0x20000
#define MS_PRIVATE 0x40000
#define MS_SLAVE 0x80000
#define MS_SHARED 0x100000
#define MS_RELATIME 0x200000
#define MS_STRICTATIME 0x1000000
#define MS_MGC_VAL 0xC0ED0000
#define MS_MGC_MSK 0xffff0000

// Unmount flags.
#define MNT_FORCE 1
#define MNT_DETACH 2
#define MNT_EXPIRE 4
#define UMOUNT_NOFOLLOW 8

// Clone flags of clone_mnt and copy_tree.
#define CL_EXPIRE 0x1
#define CL_SLAVE 0x2
#define CL_COPY_ALL 0x4
#define CL_MAKE_SHARED 0x8
#define CL_PROPAGATION 0x10
#define CL_PRIVATE 0x20

extern "C" {
struct dentry;
struct super_block;
struct mnt_namespace;
struct file;
struct file_system_type;
struct seq_file;
struct seq_operations;

struct vfsmount {
	list_head mnt_hash;  // hash chain; also queues the mount for release
	vfsmount *mnt_parent;  // itself for a root or a detached mount
	dentry *mnt_mountpoint;
	dentry *mnt_root;
	super_block *mnt_sb;
	list_head mnt_mounts;  // children
	list_head mnt_child;  // link in the parent's mnt_mounts
	int mnt_flags;
	const char *mnt_devname;  // owned copy, may be null
	list_head mnt_list;  // link in the name space's list
	list_head mnt_expire;  // link in an expiry list
	list_head mnt_share;  // ring of peers
	list_head mnt_slave_list;  // this mount's slaves
	list_head mnt_slave;  // link in the master's mnt_slave_list
	vfsmount *mnt_master;
	mnt_namespace *mnt_ns;  // null once unmounted
	int mnt_id;
	int mnt_group_id;
	atomic_t mnt_count;
	int mnt_expiry_mark;
	int mnt_pinned;  // references that must not keep the mount busy
	int mnt_ghosts;  // unmounted children not yet released
	int *mnt_writers;  // per-processor counts of writes in progress
	envid_t owner;  // the container of the task that created the record
};

extern rw_semaphore namespace_sem;
extern spinlock_t vfsmount_lock;

vfsmount *alloc_vfsmnt(const char *name);
void free_vfsmnt(vfsmount *mnt);
vfsmount *mntget(vfsmount *mnt);
void mntput(vfsmount *mnt);
void mntput_no_expire(vfsmount *mnt);
void mnt_pin(vfsmount *mnt);
void mnt_unpin(vfsmount *mnt);
vfsmount *lookup_mnt(path *p);
vfsmount *__lookup_mnt(vfsmount *mnt, dentry *d, int dir);
vfsmount *next_mnt(vfsmount *p, vfsmount *root);

int mnt_want_write(vfsmount *mnt);
void mnt_drop_write(vfsmount *mnt);
int mnt_want_write_file(file *f);
int mnt_clone_write(vfsmount *mnt);
int __mnt_is_readonly(vfsmount *mnt);

int simple_set_mnt(vfsmount *mnt, super_block *sb);
int do_add_mount(vfsmount *newmnt, path *p, int mnt_flags, list_head *fslist);
int graft_tree(vfsmount *mnt, path *p);
int attach_recursive_mnt(vfsmount *source_mnt, path *p, path *parent_path);
void mnt_set_mountpoint(vfsmount *mnt, dentry *d, vfsmount *child_mnt);
vfsmount *copy_tree(vfsmount *mnt, dentry *d, int flag);
vfsmount *clone_mnt(vfsmount *old, dentry *root, int flag);
void umount_tree(vfsmount *mnt, int propagate, list_head *kill);
void release_mounts(list_head *head);
void mark_mounts_for_expiry(list_head *mounts);
int may_umount(vfsmount *mnt);
int may_umount_tree(vfsmount *mnt);
vfsmount *collect_mounts(path *p);
void drop_collected_mounts(vfsmount *mnt);

int save_mount_options(super_block *sb, char *options);
void replace_mount_options(super_block *sb, char *options);
// ",options" as saved at mount time (escaped) for the mount tables; always 0.
int generic_show_options(seq_file *m, vfsmount *mnt);

int mnt_alloc_group_id(vfsmount *mnt);
void mnt_release_group_id(vfsmount *mnt);

// Propagation between mounts.
void change_mnt_propagation(vfsmount *mnt, int type);
int propagate_mnt(vfsmount *dest_mnt, dentry *dest_dentry, vfsmount *source_mnt, list_head *tree_list);
int propagate_mount_busy(vfsmount *mnt, int refcnt);
int propagate_umount(list_head *list);
int get_dominating_id(vfsmount *mnt, const path *root);
int invent_group_ids(vfsmount *mnt, bool recurse);

// The mount calls.
long do_mount(char *dev_name, char *dir_name, char *type_page, unsigned long flags, void *data_page);
long sys_mount(char __user *dev_name, char __user *dir_name, char __user *type, unsigned long flags,
	       void __user *data);
long sys_umount(char __user *name, int flags);
long sys_oldumount(char __user *name);
long sys_pivot_root(const char __user *new_root, const char __user *put_old);
void umount_ve_fs_type(file_system_type *local_fs_type);

// A stand-alone mount of the named type (part "." subtype), or an error pointer.
vfsmount *do_kern_mount(const char *fstype, int flags, const char *name, void *data);

// The name space start-up: the caches, the hash and the initial tree with rootfs.
void mnt_init(void);

// The /proc views of a name space (mounts, mountinfo, mountstats); the seq_file's private
// pointer is the reader's proc_mounts (<quorv/mnt_namespace.h>).
extern const seq_operations mounts_op;
extern const seq_operations mountinfo_op;
extern const seq_operations mountstats_op;

// sysfs: the "fs" kernel object (/sys/fs), made by mnt_init.
struct kobject;
extern kobject *fs_kobj;
}

inline bool IS_MNT_SHARED(const vfsmount *mnt) { return mnt->mnt_flags & MNT_SHARED; }
inline bool IS_MNT_SLAVE(const vfsmount *mnt) { return mnt->mnt_master != nullptr; }
inline bool IS_MNT_NEW(const vfsmount *mnt) { return mnt->mnt_ns == nullptr; }
inline bool IS_MNT_UNBINDABLE(const vfsmount *mnt) { return mnt->mnt_flags & MNT_UNBINDABLE; }
inline void CLEAR_MNT_SHARED(vfsmount *mnt) { mnt->mnt_flags &= ~MNT_SHARED; }
inline void set_mnt_shared(vfsmount *mnt)
{
	mnt->mnt_flags &= ~MNT_PNODE_MASK;
	mnt->mnt_flags |= MNT_SHARED;
}
