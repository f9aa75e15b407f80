// Pipes and FIFOs: a ring of page-sized buffers shared by a reading and a writing end.
#pragma once

#include <quorv/fs_types.h>
#include <quorv/types.h>
#include <quorv/wait.h>

struct page;
struct fasync_struct;
struct pipe_buf_operations;

#define PIPE_BUFFERS 16
#define PIPE_SIZE 4096  // bytes a single write may carry without being interleaved

#define PIPE_BUF_FLAG_LRU 0x01
#define PIPE_BUF_FLAG_ATOMIC 0x02
#define PIPE_BUF_FLAG_GIFT 0x04

#define PIPEFS_MAGIC 0x50495045

struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	const pipe_buf_operations *ops;  // null marks a free slot
	unsigned int flags;
	unsigned long private_;
};

struct pipe_inode_info {
	wait_queue_head_t wait;
	unsigned int nrbufs, curbuf;
	page *tmp_page;
	unsigned int readers;
	unsigned int writers;
	unsigned int waiting_writers;
	unsigned int r_counter;
	unsigned int w_counter;
	fasync_struct *fasync_readers;
	fasync_struct *fasync_writers;
	struct inode *inode;
	pipe_buffer bufs[PIPE_BUFFERS];
};

struct pipe_buf_operations {
	int can_merge;
	void *(*map)(pipe_inode_info *, pipe_buffer *, int);
	void (*unmap)(pipe_inode_info *, pipe_buffer *, void *);
	int (*confirm)(pipe_inode_info *, pipe_buffer *);
	void (*release)(pipe_inode_info *, pipe_buffer *);
	int (*steal)(pipe_inode_info *, pipe_buffer *);
	void (*get)(pipe_inode_info *, pipe_buffer *);
};

extern "C" {

extern const pipe_buf_operations anon_pipe_buf_ops;
extern const file_operations read_pipefifo_fops;
extern const file_operations write_pipefifo_fops;
extern const file_operations rdwr_pipefifo_fops;
extern const file_operations def_fifo_fops;
extern file_system_type pipe_fs_type;
extern vfsmount *pipe_mnt;

void *generic_pipe_buf_map(pipe_inode_info *pipe, pipe_buffer *buf, int atomic);
void generic_pipe_buf_unmap(pipe_inode_info *pipe, pipe_buffer *buf, void *map_data);
int generic_pipe_buf_confirm(pipe_inode_info *pipe, pipe_buffer *buf);
void generic_pipe_buf_release(pipe_inode_info *pipe, pipe_buffer *buf);
int generic_pipe_buf_steal(pipe_inode_info *pipe, pipe_buffer *buf);
void generic_pipe_buf_get(pipe_inode_info *pipe, pipe_buffer *buf);

void pipe_lock(pipe_inode_info *pipe);
void pipe_unlock(pipe_inode_info *pipe);
void pipe_double_lock(pipe_inode_info *pipe1, pipe_inode_info *pipe2);
void pipe_wait(pipe_inode_info *pipe);

pipe_inode_info *alloc_pipe_info(inode *inode);
void __free_pipe_info(pipe_inode_info *pipe);
void free_pipe_info(inode *inode);

ssize_t pipe_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t pipe_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t bad_pipe_r(file *filp, char __user *buf, size_t count, loff_t *ppos);
ssize_t bad_pipe_w(file *filp, const char __user *buf, size_t count, loff_t *ppos);
unsigned int pipe_poll(file *filp, poll_table_struct *wait);
long pipe_ioctl(file *filp, unsigned int cmd, unsigned long arg);

int pipe_read_open(inode *inode, file *filp);
int pipe_write_open(inode *inode, file *filp);
int pipe_rdwr_open(inode *inode, file *filp);
int pipe_release(inode *inode, int decr, int decw);
int pipe_read_release(inode *inode, file *filp);
int pipe_write_release(inode *inode, file *filp);
int pipe_rdwr_release(inode *inode, file *filp);
int pipe_read_fasync(int fd, file *filp, int on);
int pipe_write_fasync(int fd, file *filp, int on);
int pipe_rdwr_fasync(int fd, file *filp, int on);

int pipefs_delete_dentry(dentry *dentry);
char *pipefs_dname(dentry *dentry, char *buffer, int buflen);

file *create_write_pipe(int flags);
file *create_read_pipe(file *wrf, int flags);
void free_write_pipe(file *f);
int do_pipe_flags(int *fd, int flags);
long sys_pipe2(int __user *fildes, int flags);
long sys_pipe(int __user *fildes);

int init_pipe_fs(void);
void exit_pipe_fs(void);

int fifo_open(inode *inode, file *filp);

}  // extern "C"
