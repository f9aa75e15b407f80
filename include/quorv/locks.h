// File locks as the descriptor and attribute calls reach them: the fcntl record-lock and lease
// commands, lease breaking and the mandatory-lock checks.
#pragma once

#include <quorv/fs.h>
#include <quorv/types.h>

#define F_RDLCK 0
#define F_WRLCK 1
#define F_UNLCK 2
#define F_INPROGRESS 16

#define FLOCK_VERIFY_READ 1
#define FLOCK_VERIFY_WRITE 2

extern "C" {
struct file;
struct inode;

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
