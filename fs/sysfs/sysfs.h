// The sysfs tree inside the file system: the node record, add/remove batches and the calls the
// directory, file, inode, mount, binary-file and link code share.
#pragma once

#include <quorv/backing-dev.h>
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/dcache.h>
#include <quorv/fs_inode.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/sysfs.h>
#include <quorv/sysfs_node.h>
#include <quorv/types.h>
#include <quorv/ve.h>

extern "C" {
struct kmem_cache;
struct nameidata;
struct sysfs_open_dirent;

struct sysfs_elem_dir {
	kobject *kobj;
	sysfs_dirent *children;  // sorted by s_ino, linked through s_sibling
};

struct sysfs_elem_symlink {
	sysfs_dirent *target_sd;  // holds one reference
};

struct sysfs_elem_attr {
	attribute *attr;
	sysfs_open_dirent *open;  // shared state while files are open
};

struct sysfs_elem_bin_attr {
	bin_attribute *bin_attr;
	hlist_head buffers;  // open files' bin_buffers
};

// What user space changed on a node; outlives the inode.
struct sysfs_inode_attrs {
	iattr ia_iattr;
	void *ia_secdata;
	u32 ia_secdata_len;
};

struct sysfs_dirent {
	atomic_t s_count;
	atomic_t s_active;  // callers inside the node's operations; SD_DEACTIVATED_BIAS once retired
	sysfs_dirent *s_parent;
	union {
		sysfs_dirent *s_sibling;  // next child, or next on a batch's removed list
		completion *s_completion;  // while being deactivated: what the deactivator waits on
	};
	const char *s_name;
	union {
		sysfs_elem_dir s_dir;
		sysfs_elem_symlink s_symlink;
		sysfs_elem_attr s_attr;
		sysfs_elem_bin_attr s_bin_attr;
	};
	unsigned int s_flags;
	unsigned int s_ino;
	umode_t s_mode;
	sysfs_inode_attrs *s_iattr;
};
static_assert(sizeof(sysfs_dirent *) == sizeof(completion *));

#define SD_DEACTIVATED_BIAS (-0x7fffffff - 1)

#define SYSFS_COPY_NAME (SYSFS_DIR | SYSFS_KOBJ_LINK)
#define SYSFS_FLAG_MASK ~SYSFS_TYPE_MASK
#define SYSFS_FLAG_REMOVED 0x0200

#define SYSFS_MAGIC 0x62656572

// One batch of additions and removals in one directory (on the caller's stack).
struct sysfs_addrm_cxt {
	sysfs_dirent *parent_sd;
	inode *parent_inode;
	sysfs_dirent *removed;
	int cnt;
};

// Path of the last attribute file opened, for the report when the kernel dies.
extern char last_sysfs_file[4096];
extern mutex sysfs_mutex;
extern mutex sysfs_rename_mutex;
extern spinlock_t sysfs_assoc_lock;
extern kmem_cache *sysfs_dir_cachep;
extern sysfs_dirent sysfs_root;
extern backing_dev_info sysfs_backing_dev_info;

extern const file_operations sysfs_dir_operations;
extern const file_operations sysfs_file_operations;
extern const file_operations bin_fops;
extern const inode_operations sysfs_inode_operations;
extern const inode_operations sysfs_dir_inode_operations;
extern const inode_operations sysfs_symlink_inode_operations;
extern const dentry_operations sysfs_dentry_ops;
extern const address_space_operations sysfs_aops;

// Tree core (sysfs_new_dirent: quorv/sysfs_node.h).
void sysfs_addrm_start(sysfs_addrm_cxt *acxt, sysfs_dirent *parent_sd);
int __sysfs_add_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd);
int sysfs_add_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd);
void sysfs_remove_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd);
void sysfs_addrm_finish(sysfs_addrm_cxt *acxt);
sysfs_dirent *sysfs_find_dirent(sysfs_dirent *parent_sd, const char *name);
sysfs_dirent *sysfs_get_active(sysfs_dirent *sd);
void sysfs_put_active(sysfs_dirent *sd);
sysfs_dirent *sysfs_get_active_two(sysfs_dirent *sd);
void sysfs_put_active_two(sysfs_dirent *sd);
void release_sysfs_dirent(sysfs_dirent *sd);
int sysfs_hash_and_remove(sysfs_dirent *dir_sd, const char *name);
dentry *sysfs_get_dentry(sysfs_dirent *sd);
void sysfs_pathname(sysfs_dirent *sd, char *path);
int sysfs_create_subdir(kobject *kobj, const char *name, sysfs_dirent **p_sd);
void sysfs_remove_subdir(sysfs_dirent *sd);

// Files.
int sysfs_add_file(sysfs_dirent *dir_sd, const attribute *attr, int type);
int sysfs_add_file_mode(sysfs_dirent *dir_sd, const attribute *attr, int type, umode_t amode);

// Inodes, lookup, super block.
inode *sysfs_get_inode(sysfs_dirent *sd);
sysfs_inode_attrs *sysfs_init_inode_attrs(sysfs_dirent *sd);
int sysfs_setattr(dentry *dentry, iattr *iattr);
int sysfs_setxattr(dentry *dentry, const char *name, const void *value, size_t size, int flags);
void sysfs_delete_inode(inode *inode);
void sysfs_d_iput(dentry *dentry, inode *inode);
dentry *sysfs_lookup(inode *dir, dentry *dentry, nameidata *nd);
int sysfs_readdir(file *filp, void *dirent, filldir_t filldir);
int sysfs_fill_super(super_block *sb, void *data, int silent);
int sysfs_get_sb(file_system_type *fs_type, int flags, const char *dev_name, void *data, vfsmount *mnt);
int sysfs_inode_init(void);

// Binary files and links.
void unmap_bin_file(sysfs_dirent *attr_sd);
void *sysfs_follow_link(dentry *dentry, nameidata *nd);
void sysfs_put_link(dentry *dentry, nameidata *nd, void *cookie);
}

inline unsigned int sysfs_type(const sysfs_dirent *sd) { return sd->s_flags & SYSFS_TYPE_MASK; }

// The calling task's container's super block (empty: it has no sysfs) and tree root.
inline super_block *sysfs_ve_sb() { return get_exec_env()->sysfs_sb; }
inline sysfs_dirent *sysfs_ve_root() { return get_exec_env()->_sysfs_root; }

inline sysfs_dirent *__sysfs_get(sysfs_dirent *sd)
{
	if (sd) {
		int old = __atomic_fetch_add(&sd->s_count.counter, 1, __ATOMIC_SEQ_CST);
		WARN_ON(!old);
	}
	return sd;
}

inline void __sysfs_put(sysfs_dirent *sd)
{
	if (sd && __atomic_sub_fetch(&sd->s_count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		release_sysfs_dirent(sd);
}
