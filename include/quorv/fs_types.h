// The virtual file system's shared vocabulary: its records declared by name for the many that
// pass them by pointer, an open file's mode bits, page offsets, seek origins, directory entry
// types and the readdir filler. The records themselves are in fs_super.h, fs_inode.h and
// fs_file.h; fs.h has them all with the calls of the file-system core.
#pragma once

#include <quorv/types.h>

// Directory entry types handed to readdir fillers.
#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12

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

// Quota types (user and group): an inode and an instance keep state for each.
#define MAXQUOTAS 2

typedef unsigned int fmode_t;
typedef unsigned long pgoff_t;

extern "C" {
struct address_space;
struct address_space_operations;
struct backing_dev_info;
struct block_device;
struct cdev;
struct cred;
struct dentry;
struct dquot;
struct dquot_operations;
struct export_operations;
struct fiemap_extent_info;
struct file;
struct file_lock;
struct file_operations;
struct file_system_type;
struct files_stat_struct;
struct files_struct;
struct iattr;
struct inode;
struct inode_operations;
struct iovec;
struct kiocb;
struct kstat;
struct kstatfs;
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
struct super_operations;
struct task_struct;
struct user_beancounter;
struct ve_struct;
struct vfsmount;
struct writeback_control;
struct xattr_handler;

// Called by readdir for each entry: (context, name, length, offset, inode number, type).
typedef int (*filldir_t)(void *, const char *, int, loff_t, u64, unsigned);
}
