// tmpfs: memory-backed files, the backing of shared memory and of shared anonymous mappings.
#pragma once

#include <quorv/fs_inode.h>
#include <quorv/fs_super.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct page;
struct file;
struct seq_file;
struct vfsmount;
struct vm_area_struct;
struct vm_fault;
struct vm_operations_struct;
struct kstatfs;
struct nameidata;
struct posix_acl;
struct user_beancounter;
struct user_struct;
struct writeback_control;
struct xattr_handler;
struct generic_acl_operations;

// Memory policies do not exist on a single node: the record stays empty.
struct shared_policy {
};

// Pages 0..15 have their swap entries in the inode itself.
#define SHMEM_NR_DIRECT 16
// Entries (or pointers) per swap-vector page.
#define ENTRIES_PER_PAGE 1024
// One past the largest page index: 16 + 524288 * 1025.
#define SHMEM_MAX_INDEX 537395216UL
#define SHMEM_MAX_BYTES ((loff_t)SHMEM_MAX_INDEX << 12)

#define TMPFS_MAGIC 0x01021994

// shmem_inode_info::flags (VM_LOCKED and VM_NORESERVE share the field with these).
#define SHMEM_PAGEIN 0x1
#define SHMEM_TRUNCATE 0x2

// Short symbolic-link targets (with the terminating 0) kept inside the inode record.
#define SHMEM_SYMLINK_INLINE_LEN 100

extern "C" {

// How shmem_getpage treats a missing page.
enum sgp_type {
	SGP_READ = 0,   // do not create; a hole gives no page
	SGP_CACHE = 1,  // create within i_size
	SGP_DIRTY = 2,  // create within i_size and mark dirty
	SGP_WRITE = 3,  // create even beyond i_size
};

// A swap entry: one 32-bit word, 0 = none.
typedef u32 shmem_swp_t;

struct shmem_inode_info {
	spinlock_t lock;  // guards the fields below and the swap vector
	unsigned long flags;
	union {
		struct {
			unsigned long alloced;  // data pages in the page cache or in swap
			unsigned long swapped;  // slots holding a swap entry
			unsigned long next_index;  // one past the highest index given a slot
			shared_policy policy;
			page *i_indirect;  // top directory page of the swap vector
			shmem_swp_t i_direct[SHMEM_NR_DIRECT];
		};
		// Target of a short symbolic link (such an inode never has a swap vector).
		char symlink_inline[SHMEM_SYMLINK_INLINE_LEN];
	};
	list_head swaplist;  // link in shmem_swaplist
	user_beancounter *shmi_ub;  // owner, referenced for the inode's life
	inode vfs_inode;
};

struct shmem_sb_info {
	unsigned long max_blocks;  // 0 = unlimited
	unsigned long free_blocks;
	unsigned long max_inodes;  // 0 = unlimited
	unsigned long free_inodes;
	spinlock_t stat_lock;
	uid_t uid;
	gid_t gid;
	umode_t mode;  // of the root directory
	void *mpol;  // always empty
};

extern file_system_type tmpfs_fs_type;
struct backing_dev_info;
extern backing_dev_info shmem_backing_dev_info;
extern list_head shmem_swaplist;
extern const address_space_operations shmem_aops;
// File handles of tmpfs files, for exporting a mount.
struct export_operations;
struct fid;
extern const export_operations shmem_export_ops;
int shmem_encode_fh(dentry *de, u32 *fh, int *len, int connectable);
dentry *shmem_fh_to_dentry(super_block *sb, fid *fid, int fh_len, int fh_type);
dentry *shmem_get_parent(dentry *child);
extern const file_operations shmem_file_operations;
extern const inode_operations shmem_inode_operations;
extern const vm_operations_struct shmem_vm_ops;
extern const inode_operations shmem_dir_inode_operations;
extern const inode_operations shmem_special_inode_operations;
extern const inode_operations shmem_symlink_inline_operations;
extern const inode_operations shmem_symlink_inode_operations;
extern const super_operations shmem_ops;
extern const generic_acl_operations shmem_acl_ops;
extern const xattr_handler *shmem_xattr_handlers[];

// Registers tmpfs and mounts its internal instance.
int init_tmpfs(void);

// Page store.
int shmem_getpage(inode *inode, unsigned long idx, page **pagep, sgp_type sgp, int *type);
int shmem_unuse(shmem_swp_t entry, page *page);
int is_shmem_mapping(address_space *mapping);
void shmem_truncate_range(inode *inode, loff_t start, loff_t end);
void shmem_truncate(inode *inode);
int shmem_writepage(page *page, writeback_control *wbc);
int shmem_readpage(file *file, page *page);
int shmem_write_begin(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      page **pagep, void **fsdata);
int shmem_write_end(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    page *page, void *fsdata);
ssize_t shmem_file_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
int shmem_mmap(file *file, vm_area_struct *vma);
int shmem_fault(vm_area_struct *vma, vm_fault *vmf);
int shmem_notify_change(dentry *dentry, iattr *attr);

// Mounts and limits.
unsigned long tmpfs_ram_pages(void);
int shmem_parse_options(char *options, shmem_sb_info *sbinfo, bool remount);
int shmem_show_options(seq_file *seq, vfsmount *vfs);
int shmem_remount_fs(super_block *sb, int *flags, char *data);
int shmem_fill_super(super_block *sb, void *data, int silent);
int shmem_get_sb(file_system_type *fs_type, int flags, const char *dev_name, void *data, vfsmount *mnt);
void shmem_put_super(super_block *sb);
// Returns pages blocks to the mount and takes them off the inode's block count.
void shmem_free_blocks(inode *inode, long pages);
// Inode reservation against the mount's limit: 0 or -ENOSPC.
int shmem_reserve_inode(super_block *sb);
void shmem_free_inode(super_block *sb);

// ACLs and security attributes.
int shmem_check_acl(inode *inode, int mask);
int shmem_acl_init(struct inode *inode, struct inode *dir);
posix_acl *shmem_get_acl(inode *inode, int type);
void shmem_set_acl(inode *inode, int type, posix_acl *acl);

// Name space and shared-memory objects.
inode *shmem_get_inode(super_block *sb, int mode, u32 dev, unsigned long flags);
inode *shmem_alloc_inode(super_block *sb);
void shmem_destroy_inode(inode *inode);
void shmem_delete_inode(inode *inode);
int shmem_statfs(dentry *dentry, kstatfs *buf);
int shmem_mknod(inode *dir, dentry *dentry, int mode, u32 dev);
int shmem_mkdir(inode *dir, dentry *dentry, int mode);
int shmem_create(inode *dir, dentry *dentry, int mode, nameidata *nd);
int shmem_link(dentry *old_dentry, inode *dir, dentry *dentry);
int shmem_unlink(inode *dir, dentry *dentry);
int shmem_rmdir(inode *dir, dentry *dentry);
int shmem_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);
int shmem_symlink(inode *dir, dentry *dentry, const char *symname);
file *shmem_file_setup(const char *name, loff_t size, unsigned long flags);
// A shared anonymous region gets a zero-filled shared-memory object behind it: 0 or an error.
int shmem_zero_setup(vm_area_struct *vma);
int shmem_lock(file *file, int lock, user_struct *user);
}

inline shmem_inode_info *SHMEM_I(inode *inode)
{
	return container_of(inode, shmem_inode_info, vfs_inode);
}
inline shmem_sb_info *SHMEM_SB(super_block *sb) { return static_cast<shmem_sb_info *>(sb->s_fs_info); }

static_assert(offsetof(shmem_inode_info, swaplist) - offsetof(shmem_inode_info, alloced) >=
	      SHMEM_SYMLINK_INLINE_LEN);
