// Open files: the file record, the operations a file system or driver gives it, its owner for
// signals and its readahead state.
#pragma once

#include <quorv/fs_types.h>
#include <quorv/list.h>
#include <quorv/path.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

extern "C" {
struct file_operations {
	module *owner;
	loff_t (*llseek)(file *, loff_t, int);
	// The position comes by pointer, so the method can move it on itself; aio_read and aio_write
	// take it by value and cannot pass a new one back through that argument.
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

struct fown_struct {
	rwlock_t lock;
	pid *pid;
	int pid_type;
	uid_t uid, euid;
	int signum;
};

struct file_ra_state {
	// A page index, while prev_pos below is a byte position: convert before comparing them. With
	// 4096-byte pages, byte 8192 lies in page 2.
	pgoff_t start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

struct file {
	// The list link and the RCU head share the same bytes. A file must be off its list before
	// fu_rcuhead is used, since queueing it overwrites the link and would corrupt the neighbours'
	// list.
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
}

// Plain text replacement: filp->f_dentry becomes filp->f_path.dentry. After this header no other
// record can have a member called f_dentry or f_vfsmnt without its name being rewritten too.
#define f_dentry f_path.dentry
#define f_vfsmnt f_path.mnt
