// File locks as the descriptor and attribute calls reach them: the fcntl record-lock and lease
// commands, lease breaking and the mandatory-lock checks.
#pragma once

#include <quorv/fs_inode.h>
#include <quorv/fs_super.h>
#include <quorv/list.h>
#include <quorv/types.h>
#include <quorv/wait.h>

#define F_RDLCK 0
#define F_WRLCK 1
#define F_UNLCK 2
#define F_INPROGRESS 16

// flock commands; a LOCK_MAND lock carries its LOCK_READ/LOCK_WRITE bits as its type.
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#define LOCK_MAND 32
#define LOCK_READ 64
#define LOCK_WRITE 128

#define FLOCK_VERIFY_READ 1
#define FLOCK_VERIFY_WRITE 2

// file_lock flags.
#define FL_POSIX 1
#define FL_FLOCK 2
#define FL_ACCESS 8  // test only, never inserted
#define FL_EXISTS 16  // an unlock must find a lock
#define FL_LEASE 32
#define FL_CLOSE 64
#define FL_SLEEP 128  // the request may wait

// A request queued on a blocker instead of being granted.
#define FILE_LOCK_DEFERRED 1

// The end of a lock that runs to the end of the file.
#define OFFSET_MAX 0x7fffffffffffffffLL
#define OFFT_OFFSET_MAX 0x7fffffffLL

// The file's lock operation cancels a waiting request with this command.
#define F_CANCELLK 1029

extern "C" {
struct file;
struct inode;
struct fasync_struct;
struct files_struct;
struct pid;
struct seq_file;
struct timespec;

struct file_lock;
typedef files_struct *fl_owner_t;

struct file_lock_operations {
	void (*fl_copy_lock)(file_lock *, file_lock *);
	void (*fl_release_private)(file_lock *);
};

struct lock_manager_operations {
	int (*fl_compare_owner)(file_lock *, file_lock *);
	void (*fl_notify)(file_lock *);
	int (*fl_grant)(file_lock *, file_lock *, int);
	void (*fl_copy_lock)(file_lock *, file_lock *);
	void (*fl_release_private)(file_lock *);
	void (*fl_break)(file_lock *);
	int (*fl_mylease)(file_lock *, file_lock *);
	int (*fl_change)(file_lock **, int);
};

// A POSIX lock, flock lock, lease or waiting request; inserted locks sit on the inode's
// i_flock list (leases, then flock locks, then POSIX locks) and on file_lock_list.
struct file_lock {
	file_lock *fl_next;  // for a waiting request: its blocker
	list_head fl_link;
	list_head fl_block;
	fl_owner_t fl_owner;
	unsigned char fl_flags;
	unsigned char fl_type;
	unsigned char fl_charged;  // this record holds one numflock unit
	unsigned int fl_pid;
	struct pid *fl_nspid;
	wait_queue_head_t fl_wait;
	file *fl_file;
	loff_t fl_start;
	loff_t fl_end;
	fasync_struct *fl_fasync;
	unsigned long fl_break_time;
	const file_lock_operations *fl_ops;
	const lock_manager_operations *fl_lmops;
	union {
		void *data;
		unsigned long value;
	} fl_u;
};

extern list_head file_lock_list;
extern int leases_enable;
extern int lease_break_time;

// Start-up: makes the cache of lock records.
int filelock_init(void);
file_lock *locks_alloc_lock(int charge);
void locks_free_lock(file_lock *fl);
void locks_init_lock(file_lock *fl);
void locks_copy_lock(file_lock *new_fl, file_lock *fl);
void __locks_copy_lock(file_lock *new_fl, const file_lock *fl);
void locks_release_private(file_lock *fl);

void posix_test_lock(file *filp, file_lock *fl);
int vfs_test_lock(file *filp, file_lock *fl);
int posix_lock_file(file *filp, file_lock *fl, file_lock *conflock);
int vfs_lock_file(file *filp, unsigned int cmd, file_lock *fl, file_lock *conf);
int posix_lock_file_wait(file *filp, file_lock *fl);
int __posix_lock_file(inode *inode, file_lock *request, file_lock *conflock);
void locks_remove_posix(file *filp, fl_owner_t owner);
int posix_unblock_lock(file *filp, file_lock *waiter);
int vfs_cancel_lock(file *filp, file_lock *fl);
void locks_delete_block(file_lock *waiter);
int posix_locks_conflict(file_lock *caller_fl, file_lock *sys_fl);
int flock_locks_conflict(file_lock *caller_fl, file_lock *sys_fl);

int flock_lock_file_wait(file *filp, file_lock *fl);
long sys_flock(unsigned int fd, unsigned int cmd);

// Lock-list steps the lease code shares, all under the big kernel lock.
void locks_delete_lock(file_lock **thisfl_p);
void locks_wake_up_blocks(file_lock *blocker);
void locks_insert_block(file_lock *blocker, file_lock *waiter);
void locks_insert_lock(file_lock **pos, file_lock *fl);

// Leases.
int vfs_setlease(file *filp, long arg, file_lock **lease);
int generic_setlease(file *filp, long arg, file_lock **flp);
int lease_modify(file_lock **before, int arg);
void time_out_leases(inode *inode);
void lease_get_mtime(inode *inode, timespec *time);

// The lease manager's callbacks.
void lease_break_callback(file_lock *fl);
void lease_release_private_callback(file_lock *fl);
int lease_mylease_callback(file_lock *fl, file_lock *try_fl);

// Mandatory locking.
int locks_mandatory_locked(inode *inode);
int lock_may_read(inode *inode, loff_t start, unsigned long len);
int lock_may_write(inode *inode, loff_t start, unsigned long len);

// /proc/locks.
int proc_locks_init(void);
int locks_open(inode *inode, file *filp);
void *locks_start(seq_file *f, loff_t *pos);
void *locks_next(seq_file *f, void *v, loff_t *pos);
void locks_stop(seq_file *f, void *v);
int locks_show(seq_file *f, void *v);

// The 32-bit user record of F_GETLK/F_SETLK/F_SETLKW.
struct flock {
	short l_type;
	short l_whence;
	long l_start;
	long l_len;
	int l_pid;
};
static_assert(sizeof(flock) == 16);

// The 64-bit user record of F_GETLK64/F_SETLK64/F_SETLKW64.
struct flock64 {
	short l_type;
	short l_whence;
	loff_t l_start;
	loff_t l_len;
	int l_pid;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(flock64) == 24);

int fcntl_getlk(file *filp, flock __user *l);
int fcntl_setlk(unsigned int fd, file *filp, unsigned int cmd, flock __user *l);
int fcntl_getlk64(file *filp, flock64 __user *l);
int fcntl_setlk64(unsigned int fd, file *filp, unsigned int cmd, flock64 __user *l);
int fcntl_setlease(unsigned int fd, file *filp, long arg);
int fcntl_getlease(file *filp);
int __break_lease(inode *inode, unsigned int mode);
int locks_mandatory_area(int read_write, inode *inode, file *filp, loff_t offset, size_t count);
// The last release of an open file drops the locks it holds.
void locks_remove_flock(file *filp);
}

// Mandatory locking applies: the instance allows it and the mode has set-group-ID without
// group execute.
inline bool mandatory_lock(const inode *inode)
{
	return (inode->i_sb->s_flags & MS_MANDLOCK) && (inode->i_mode & (S_ISGID | S_IXGRP)) == S_ISGID;
}

inline int break_lease(inode *inode, unsigned int mode)
{
	return inode->i_flock ? __break_lease(inode, mode) : 0;
}

// The range a truncate from the current size to size moves over must be free of others' locks.
inline int locks_verify_truncate(inode *inode, file *filp, loff_t size)
{
	if (!inode->i_flock || !mandatory_lock(inode))
		return 0;
	loff_t cur = i_size_read(inode);
	loff_t from = size < cur ? size : cur;
	loff_t len = size < cur ? cur - size : size - cur;
	return locks_mandatory_area(FLOCK_VERIFY_WRITE, inode, filp, from, (size_t)len);
}
