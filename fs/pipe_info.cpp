// The pipe record: its allocation and release, apart from the pipe file code so that the task
// exit path can drop its splice pipe without pulling in the pipe file system.
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/slab.h>
#include <quorv/wait.h>

extern "C" {

pipe_inode_info *alloc_pipe_info(inode *inode)
{
	pipe_inode_info *pipe = (pipe_inode_info *)kzalloc(sizeof(pipe_inode_info), GFP_KERNEL | GFP_UBC);
	if (pipe) {
		init_waitqueue_head(&pipe->wait);
		pipe->r_counter = pipe->w_counter = 1;
		pipe->inode = inode;
	}
	return pipe;
}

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

}  // extern "C"
