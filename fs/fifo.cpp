// Named pipes: a FIFO special file gets a pipe ring on its first open.
#include <quorv/pipe_fs_i.h>

#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs_inode.h>
#include <quorv/mutex.h>
#include <quorv/task_state.h>

namespace {

// Sleeps until *cnt moves on; -ERESTARTSYS when a signal comes first.
int wait_for_partner(pipe_inode_info *pipe, unsigned int *cnt)
{
	// Compares an open counter, not the number of present partners: one that opened and closed
	// again before this task ran still ends the wait.
	unsigned int cur = *cnt;
	while (cur == *cnt) {
		pipe_wait(pipe);
		if (signal_pending(current))
			break;
	}
	// If the counter moved as well, a pending signal doesn't fail the open.
	return cur == *cnt ? -ERESTARTSYS : 0;
}

void wake_up_partner(pipe_inode_info *pipe) { wake_up_interruptible(&pipe->wait); }

}  // namespace

extern "C" {

int fifo_open(inode *inode, file *filp)
{
	int ret = -ENOMEM;
	mutex_lock(&inode->i_mutex);
	pipe_inode_info *pipe = inode->i_pipe;
	if (!pipe) {
		pipe = alloc_pipe_info(inode);
		if (!pipe)
			goto err_nocleanup;
		inode->i_pipe = pipe;
	}
	filp->f_version = 0;
	// Leaves just the two access bits, so the cases below can match exact values.
	filp->f_mode &= (FMODE_READ | FMODE_WRITE);

	switch (filp->f_mode) {
	case FMODE_READ:
		filp->f_op = &read_pipefifo_fops;
		pipe->r_counter++;
		if (pipe->readers++ == 0)
			wake_up_partner(pipe);
		if (!pipe->writers) {
			if (filp->f_flags & O_NONBLOCK) {
				// no hang-up until a writer has come and gone
				filp->f_version = pipe->w_counter;
			} else if (wait_for_partner(pipe, &pipe->w_counter)) {
				goto err_rd;
			}
		}
		break;
	case FMODE_WRITE:
		// Refused before any counter changes, so the error path has nothing of this open to undo.
		ret = -ENXIO;
		if ((filp->f_flags & O_NONBLOCK) && !pipe->readers)
			goto err;
		filp->f_op = &write_pipefifo_fops;
		pipe->w_counter++;
		if (!pipe->writers++)
			wake_up_partner(pipe);
		if (!pipe->readers && wait_for_partner(pipe, &pipe->r_counter))
			goto err_wr;
		break;
	// Being its own reader and writer, such an open never waits.
	case FMODE_READ | FMODE_WRITE:
		filp->f_op = &rdwr_pipefifo_fops;
		pipe->readers++;
		pipe->writers++;
		pipe->r_counter++;
		pipe->w_counter++;
		if (pipe->readers == 1 || pipe->writers == 1)
			wake_up_partner(pipe);
		break;
	default:
		ret = -EINVAL;
		goto err;
	}
	mutex_unlock(&inode->i_mutex);
	return 0;

err_rd:
	// Takes back the count made above; the last reader to go wakes the waiters so they look again.
	if (!--pipe->readers)
		wake_up_interruptible(&pipe->wait);
	ret = -ERESTARTSYS;
	goto err;
err_wr:
	if (!--pipe->writers)
		wake_up_interruptible(&pipe->wait);
	ret = -ERESTARTSYS;
err:
	// The ring is freed only if no other open still uses it.
	if (!pipe->readers && !pipe->writers)
		free_pipe_info(inode);
err_nocleanup:
	mutex_unlock(&inode->i_mutex);
	return ret;
}

const file_operations def_fifo_fops = {
	.open = fifo_open,
};

}  // extern "C"
