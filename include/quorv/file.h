// Open files: the file object and its references, opening and closing, reading, writing and
// seeking, and descriptor control.
#pragma once

#include <quorv/fs_file.h>
#include <quorv/syscalls.h>
#include <quorv/types.h>

// Open flags.
#define O_ACCMODE 00000003
#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_CREAT 00000100
#define O_EXCL 00000200
#define O_NOCTTY 00000400
#define O_TRUNC 00001000
#define O_APPEND 00002000
#define O_NONBLOCK 00004000
#ifndef O_SYNC
#define O_SYNC 00010000
#endif
#define FASYNC 00020000
#define O_DIRECT 00040000
#define O_LARGEFILE 00100000
#define O_DIRECTORY 00200000
#define O_NOFOLLOW 00400000
#define O_NOATIME 01000000
#ifndef O_CLOEXEC
#define O_CLOEXEC 0x80000
#endif

// The working directory as a starting point of *at calls.
#define AT_FDCWD -100

// fcntl commands.
#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_GETLK 5
#define F_SETLK 6
#define F_SETLKW 7
#define F_SETOWN 8
#define F_GETOWN 9
#define F_SETSIG 10
#define F_GETSIG 11
#define F_GETLK64 12
#define F_SETLK64 13
#define F_SETLKW64 14
#define F_SETOWN_EX 15
#define F_GETOWN_EX 16
#define F_SETLEASE 1024
#define F_GETLEASE 1025
#define F_NOTIFY 1026
#define F_DUPFD_CLOEXEC 1030
#define FD_CLOEXEC 1

// The largest single transfer: results stay within a signed 32-bit value.
#define MAX_RW_COUNT 0x7ffff000L
// The most segments one readv or writev takes, and how many go on the stack.
#define UIO_MAXIOV 1024
#define UIO_FASTIOV 8

#define READ 0
#define WRITE 1

extern "C" {
struct cred;
struct files_struct;
struct kmem_cache;

struct iovec {
	void __user *iov_base;
	size_t iov_len;
};
static_assert(sizeof(iovec) == 8);

// The bytes the segments cover.
inline size_t iov_length(const iovec *iov, unsigned long nr_segs)
{
	size_t ret = 0;
	for (unsigned long seg = 0; seg < nr_segs; seg++)
		ret += iov[seg].iov_len;
	return ret;
}

// File objects.
extern files_stat_struct files_stat;
extern spinlock_t files_lock;
extern kmem_cache *filp_cachep;
file *get_empty_filp(void);
int init_file(file *file, vfsmount *mnt, dentry *dentry, fmode_t mode, const file_operations *fop);
file *alloc_file(vfsmount *mnt, dentry *dentry, fmode_t mode, const file_operations *fop);
file *fget(unsigned int fd);
file *fget_light(unsigned int fd, int *fput_needed);
void fput(file *file);
inline void get_file(file *f) { __atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_SEQ_CST); }
void put_filp(file *file);
// Drops the reference fget_light took, if it took one.
inline void fput_light(file *file, int fput_needed)
{
	if (fput_needed)
		fput(file);
}
void file_move(file *file, list_head *list);
void file_kill(file *file);
int fs_may_remount_ro(super_block *sb);
void mark_files_ro(super_block *sb);
void drop_file_write_access(file *file);
int get_max_files(void);
long get_nr_files(void);
struct ctl_table;
// "file-nr" (open host files, 0, the limit) and "file-max", for the settings tree.
int proc_nr_files(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
extern ctl_table fs_file_sysctls[];

// Opening and closing.
extern int odirect_enable;
long do_sys_open(int dfd, const char __user *filename, int flags, int mode);
long sys_openat(int dfd, const char __user *filename, int flags, int mode);
long sys_creat(const char __user *pathname, int mode);
// Hangs up the caller's controlling terminal; needs CAP_SYS_TTY_CONFIG.
long sys_vhangup(void);
file *__dentry_open(dentry *dentry, vfsmount *mnt, int flags, file *f, int (*open)(inode *, file *),
		    const cred *cred);
file *dentry_open(dentry *dentry, vfsmount *mnt, int flags, const cred *cred);
file *filp_open(const char *filename, int flags, int mode);
int filp_close(file *filp, files_struct *id);
int generic_file_open(inode *inode, file *filp);
int nonseekable_open(inode *inode, file *filp);

// Reading, writing and seeking.
int rw_verify_area(int read_write, file *file, loff_t *ppos, size_t count);
ssize_t vfs_read(file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(file *file, const char __user *buf, size_t count, loff_t *pos);
ssize_t rw_copy_check_uvector(int type, const iovec __user *uvector, unsigned long nr_segs,
			      unsigned long fast_segs, iovec *fast_pointer, iovec **ret_pointer);
// The segments that cover `to` bytes, the last one cut to fit.
unsigned long iov_shorten(iovec *iov, unsigned long nr_segs, size_t to);
ssize_t vfs_readv(file *file, const iovec __user *vec, unsigned long vlen, loff_t *pos);
ssize_t vfs_writev(file *file, const iovec __user *vec, unsigned long vlen, loff_t *pos);
loff_t vfs_llseek(file *file, loff_t offset, int origin);
loff_t no_llseek(file *file, loff_t offset, int origin);
loff_t default_llseek(file *file, loff_t offset, int origin);
loff_t generic_file_llseek(file *file, loff_t offset, int origin);
loff_t generic_file_llseek_unlocked(file *file, loff_t offset, int origin);
long sys_read(unsigned int fd, char __user *buf, size_t count);
long sys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos);
long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos);
long sys_readv(unsigned long fd, const iovec __user *vec, unsigned long vlen);
long sys_writev(unsigned long fd, const iovec __user *vec, unsigned long vlen);
long sys_preadv(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		unsigned long pos_h);
long sys_pwritev(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h);
long sys_lseek(unsigned int fd, long offset, unsigned int origin);
long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low,
		loff_t __user *result, unsigned int origin);
// read and write on top of a file's asynchronous operations.
ssize_t do_sync_read(file *filp, char __user *buf, size_t len, loff_t *ppos);
ssize_t do_sync_write(file *filp, const char __user *buf, size_t len, loff_t *ppos);
// Segment arrays through an asynchronous operation, or one plain call per segment.
typedef ssize_t (*iov_fn_t)(kiocb *, const iovec *, unsigned long, loff_t);
ssize_t do_sync_readv_writev(file *filp, const iovec *iov, unsigned long nr_segs, size_t len, loff_t *ppos,
			     iov_fn_t fn);
ssize_t do_loop_readv_writev(file *filp, iovec *iov, unsigned long nr_segs, loff_t *ppos,
			     ssize_t (*fn)(file *, char __user *, size_t, loff_t *));

// Descriptor control.
long sys_dup2(unsigned int oldfd, unsigned int newfd);
long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg);
}
