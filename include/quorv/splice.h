// The splice engine: moving page references between pipes and files, and the calls built on it.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

struct file;
struct page;
struct iovec;
struct pipe_inode_info;
struct pipe_buffer;
struct pipe_buf_operations;

// Flags of splice, tee and vmsplice.
#define SPLICE_F_MOVE 0x01  // accepted, never acted on
#define SPLICE_F_NONBLOCK 0x02
#define SPLICE_F_MORE 0x04
#define SPLICE_F_GIFT 0x08  // the user pages may be taken over


extern "C" {

struct partial_page {
	unsigned int offset;
	unsigned int len;
	unsigned long private_;
};

// Pages offered to a pipe.
struct splice_pipe_desc {
	page **pages;
	partial_page *partial;
	int nr_pages;
	unsigned int flags;
	const pipe_buf_operations *ops;
	void (*spd_release)(splice_pipe_desc *, unsigned int);
};

// The state of one drain of a pipe.
struct splice_desc {
	unsigned int len;  // bytes of the current buffer offered to the actor
	unsigned int total_len;  // bytes still wanted
	unsigned int flags;
	union {
		void __user *userptr;
		file *file;
		void *data;
	} u;
	loff_t pos;
	size_t num_spliced;
	bool need_wakeup;
};

typedef int(splice_actor)(pipe_inode_info *, pipe_buffer *, splice_desc *);
typedef int(splice_direct_actor)(pipe_inode_info *, splice_desc *);

extern const pipe_buf_operations page_cache_pipe_buf_ops;
extern const pipe_buf_operations user_page_pipe_buf_ops;
extern const pipe_buf_operations default_pipe_buf_ops;

ssize_t splice_to_pipe(pipe_inode_info *pipe, splice_pipe_desc *spd);
void spd_release_page(splice_pipe_desc *spd, unsigned int i);

void splice_from_pipe_begin(splice_desc *sd);
int splice_from_pipe_next(pipe_inode_info *pipe, splice_desc *sd);
int splice_from_pipe_feed(pipe_inode_info *pipe, splice_desc *sd, splice_actor *actor);
void splice_from_pipe_end(pipe_inode_info *pipe, splice_desc *sd);
ssize_t __splice_from_pipe(pipe_inode_info *pipe, splice_desc *sd, splice_actor *actor);
ssize_t splice_from_pipe(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags,
			 splice_actor *actor);

int pipe_to_file(pipe_inode_info *pipe, pipe_buffer *buf, splice_desc *sd);
int pipe_to_sendpage(pipe_inode_info *pipe, pipe_buffer *buf, splice_desc *sd);
int write_pipe_buf(pipe_inode_info *pipe, pipe_buffer *buf, splice_desc *sd);
int pipe_to_user(pipe_inode_info *pipe, pipe_buffer *buf, splice_desc *sd);

int page_cache_pipe_buf_confirm(pipe_inode_info *pipe, pipe_buffer *buf);
void page_cache_pipe_buf_release(pipe_inode_info *pipe, pipe_buffer *buf);
int page_cache_pipe_buf_steal(pipe_inode_info *pipe, pipe_buffer *buf);
int user_page_pipe_buf_steal(pipe_inode_info *pipe, pipe_buffer *buf);

ssize_t generic_file_splice_read(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags);
ssize_t default_file_splice_read(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags);
ssize_t generic_file_splice_write(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags);
ssize_t default_file_splice_write(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags);
ssize_t generic_splice_sendpage(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags);

// The calls.
long do_splice_to(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags);
long do_splice_from(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags);
ssize_t splice_direct_to_actor(file *in, splice_desc *sd, splice_direct_actor *actor);
// Moves up to len bytes from in at *ppos to out's position through the task's own pipe; bytes
// moved or a negative error.
long do_splice_direct(file *in, loff_t *ppos, file *out, size_t len, unsigned int flags);
long sys_splice(int fd_in, loff_t __user *off_in, int fd_out, loff_t __user *off_out, size_t len,
		unsigned int flags);
long sys_tee(int fdin, int fdout, size_t len, unsigned int flags);
long sys_vmsplice(int fd, const iovec __user *iov, unsigned long nr_segs, unsigned int flags);
}
