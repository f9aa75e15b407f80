// Freeing a pipe's buffers: apart from the pipe file system, so that a task's exit, which
// drops its splice pipe, needs no more of it.
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/slab.h>

extern "C" {

void __free_pipe_info(pipe_inode_info *pipe)
{
	for (int i = 0; i < PIPE_BUFFERS; i++) {
		pipe_buffer *buf = pipe->bufs + i;
		if (buf->ops)
			buf->ops->release(pipe, buf);
	}
	if (pipe->tmp_page)
		__free_page(pipe->tmp_page);
	kfree(pipe);
}

void free_pipe_info(inode *inode)
{
	__free_pipe_info(inode->i_pipe);
	inode->i_pipe = nullptr;
}
}
