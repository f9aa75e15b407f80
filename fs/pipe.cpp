// Anonymous pipes on the internal pipefs, and the ring code shared with FIFOs.
#include <quorv/pipe_fs_i.h>

#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/fcntl.h>
#include <quorv/fs.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/libfs.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/path.h>
#include <quorv/poll.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/aio.h>
#include <quorv/audit.h>
#include <quorv/uaccess.h>
#include <quorv/pagemap.h>
#include <quorv/sprintf.h>
#include <quorv/syscalls.h>

#include <asm/ioctls.h>

// Implements a pipe as a ring of page buffers that writers fill at the tail and readers empty at
// the head. The slots in use start at curbuf and number nrbufs, wrapping at PIPE_BUFFERS. Reads
// and writes work on the ring under the inode's i_mutex, and sleepers of both sides share one wait
// queue, so whoever wakes must look at the ring again. The readers and writers counts decide end
// of file, SIGPIPE and when the ring is freed. pipe and pipe2 build an inode with its ring, wrap
// it in a write file and a read file, then install both descriptors; init_pipe_fs must have
// mounted pipefs first.
vfsmount *pipe_mnt;

namespace {

// Walks a segment array without changing it: the current segment and the offset into it.
struct seg_cursor {
	const iovec *iov;
	unsigned long nr_segs;
	unsigned long seg;
	// Bytes of the current segment already used, counted from its start.
	size_t off;
};

// Moves past used-up and zero-length segments alike. With lengths 3, 0, 5 and the cursor at
// segment 0, offset 3, it stops at segment 2, offset 0.
void cursor_skip_empty(seg_cursor *c)
{
	while (c->seg < c->nr_segs && c->off >= c->iov[c->seg].iov_len) {
		c->seg++;
		c->off = 0;
	}
}

// Copies len bytes from kernel memory into the segments; 0 or -EFAULT.
int cursor_copy_to(seg_cursor *c, const char *from, size_t len)
{
	// Each round copies what is left of one segment, so a single buffer may be spread over
	// several. Running out of segments counts as a fault; callers keep within iov_length, so it
	// isn't the normal end of a transfer.
	while (len) {
		cursor_skip_empty(c);
		if (c->seg >= c->nr_segs)
			return -EFAULT;
		size_t n = min_t(size_t, len, c->iov[c->seg].iov_len - c->off);
		if (copy_to_user((char __user *)c->iov[c->seg].iov_base + c->off, from, n))
			return -EFAULT;
		c->off += n;
		from += n;
		len -= n;
	}
	return 0;
}

// The mirror of cursor_copy_to: gathers len bytes from the segments into kernel memory. On -EFAULT
// part of the target may already be overwritten, so callers count the bytes only after success.
int cursor_copy_from(seg_cursor *c, char *to, size_t len)
{
	while (len) {
		cursor_skip_empty(c);
		if (c->seg >= c->nr_segs)
			return -EFAULT;
		size_t n = min_t(size_t, len, c->iov[c->seg].iov_len - c->off);
		if (copy_from_user(to, (const char __user *)c->iov[c->seg].iov_base + c->off, n))
			return -EFAULT;
		c->off += n;
		to += n;
		len -= n;
	}
	return 0;
}

// The buffer's page reference either passes to tmp_page, where pipe_write picks it up instead of
// allocating, or is dropped here.
void anon_pipe_buf_release(pipe_inode_info *pipe, pipe_buffer *buf)
{
	page *pg = buf->page;
	// Keep one spare page for the next write when nobody else holds it.
	if (page_count(pg) == 1 && !pipe->tmp_page)
		pipe->tmp_page = pg;
	else
		put_page(pg);
}

// Called once data has been added: wakes the sleepers on the shared queue and signals those who
// asked for SIGIO on the read side.
void pipe_wake_readers(pipe_inode_info *pipe)
{
	__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 1);
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
}

void pipe_wake_writers(pipe_inode_info *pipe)
{
	__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 1);
	kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
}

// Adds to the reader and writer counts under i_mutex, so an open can't race with pipe_release
// freeing the ring. An inode whose pipe is already gone gives -ENOENT.
int pipe_open_counts(inode *inode, file *filp, int addr, int addw)
{
	int ret = -ENOENT;
	mutex_lock(&inode->i_mutex);
	if (inode->i_pipe) {
		ret = 0;
		inode->i_pipe->readers += (unsigned)addr;
		inode->i_pipe->writers += (unsigned)addw;
	}
	mutex_unlock(&inode->i_mutex);
	(void)filp;
	return ret;
}

int pipefs_get_sb(file_system_type *fs_type, int, const char *, void *, vfsmount *mnt)
{
	return get_sb_pseudo(fs_type, "pipe:", nullptr, PIPEFS_MAGIC, mnt);
}

const dentry_operations pipefs_dentry_operations = {
	.d_delete = pipefs_delete_dentry,
	.d_dname = pipefs_dname,
};

}  // namespace

extern "C" {

// Atomic and sleeping mappings must be undone by different calls, so the flag kept in the buffer
// tells generic_pipe_buf_unmap which one was used. Each map therefore needs its unmap before the
// same buffer is mapped again.
void *generic_pipe_buf_map(pipe_inode_info *, pipe_buffer *buf, int atomic)
{
	if (atomic) {
		buf->flags |= PIPE_BUF_FLAG_ATOMIC;
		return kmap_atomic(buf->page, KM_USER0);
	}
	return kmap(buf->page);
}

void generic_pipe_buf_unmap(pipe_inode_info *, pipe_buffer *buf, void *map_data)
{
	if (buf->flags & PIPE_BUF_FLAG_ATOMIC) {
		buf->flags &= ~PIPE_BUF_FLAG_ATOMIC;
		kunmap_atomic(map_data, KM_USER0);
	} else {
		kunmap(buf->page);
	}
}

// Zero means the contents are ready to use; the pages here are filled before they enter the ring.
int generic_pipe_buf_confirm(pipe_inode_info *, pipe_buffer *) { return 0; }

void generic_pipe_buf_release(pipe_inode_info *, pipe_buffer *buf) { put_page(buf->page); }

// Returns 0 with the page locked when the buffer holds the sole reference, so the caller may take
// the page over. Returns 1, with nothing locked, when it is shared.
int generic_pipe_buf_steal(pipe_inode_info *, pipe_buffer *buf)
{
	page *pg = buf->page;
	if (page_count(pg) == 1) {
		lock_page(pg);
		return 0;
	}
	return 1;
}

void generic_pipe_buf_get(pipe_inode_info *, pipe_buffer *buf) { get_page(buf->page); }

const pipe_buf_operations anon_pipe_buf_ops = {
	.can_merge = 1,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = anon_pipe_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

// A ring without an inode has no mutex to take, so locking it is a no-op and its owner must keep
// others out.
void pipe_lock(pipe_inode_info *pipe)
{
	if (pipe->inode)
		mutex_lock(&pipe->inode->i_mutex);
}

void pipe_unlock(pipe_inode_info *pipe)
{
	if (pipe->inode)
		mutex_unlock(&pipe->inode->i_mutex);
}

// Locks in address order, so two tasks locking the same pair from opposite ends can't each hold
// one mutex and wait for the other. The same pipe twice would deadlock on itself, hence the
// BUG_ON.
void pipe_double_lock(pipe_inode_info *pipe1, pipe_inode_info *pipe2)
{
	BUG_ON(pipe1 == pipe2);
	if (pipe1 < pipe2) {
		pipe_lock(pipe1);
		pipe_lock(pipe2);
	} else {
		pipe_lock(pipe2);
		pipe_lock(pipe1);
	}
}

// Called with the pipe locked and returns with it locked. The ring may have changed meanwhile, so
// callers test their condition again.
void pipe_wait(pipe_inode_info *pipe)
{
	DEFINE_WAIT(wait);
	// Must come before the unlock: a wake-up arriving between the unlock and schedule() then finds
	// this task queued instead of being lost.
	prepare_to_wait(&pipe->wait, &wait, TASK_INTERRUPTIBLE);
	pipe_unlock(pipe);
	schedule();
	finish_wait(&pipe->wait, &wait);
	pipe_lock(pipe);
}

// Copies buffers from the head until the request is met or the ring is empty, then decides whether
// to sleep. Returns the bytes read, 0 when the pipe is empty with no writers left, or an error if
// nothing was read.
ssize_t pipe_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t)
{
	file *filp = iocb->ki_filp;
	inode *inode = filp->f_path.dentry->d_inode;
	size_t total_len = iov_length(iov, nr_segs);
	if (!total_len)
		return 0;
	seg_cursor cur = {iov, nr_segs, 0, 0};
	bool do_wakeup = false;
	ssize_t ret = 0;
	mutex_lock(&inode->i_mutex);
	pipe_inode_info *pipe = inode->i_pipe;
	for (;;) {
		unsigned int bufs = pipe->nrbufs;
		if (bufs) {
			pipe_buffer *buf = pipe->bufs + pipe->curbuf;
			const pipe_buf_operations *ops = buf->ops;
			size_t chars = min_t(size_t, buf->len, total_len);
			int error = ops->confirm(pipe, buf);
			if (error) {
				if (!ret)
					ret = error;
				break;
			}
			// Mapped without the atomic flag because the copy to user space may fault and sleep.
			void *addr = ops->map(pipe, buf, 0);
			error = cursor_copy_to(&cur, (const char *)addr + buf->offset, chars);
			ops->unmap(pipe, buf, addr);
			// Offset and length are still untouched here, so the bytes of a failed copy stay in
			// the pipe. Bytes from earlier buffers are reported in place of the error.
			if (error) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += (ssize_t)chars;
			buf->offset += (unsigned)chars;
			buf->len -= (unsigned)chars;
			if (!buf->len) {
				// Cleared before the release because __free_pipe_info releases each slot whose ops
				// is set; a stale pointer would drop the page twice.
				buf->ops = nullptr;
				ops->release(pipe, buf);
				// The mask wraps the index and works only while PIPE_BUFFERS is a power of two.
				// With 16 slots, slot 15 is followed by (15 + 1) & 15 = 0.
				pipe->curbuf = (pipe->curbuf + 1) & (PIPE_BUFFERS - 1);
				pipe->nrbufs = --bufs;
				do_wakeup = true;
			}
			total_len -= chars;
			if (!total_len)
				break;
			if (bufs)
				continue;
		}
		if (!pipe->writers)
			break;
		// A writer asleep in the middle of its write still has data to hand over, so the reader
		// waits for it even with some bytes in hand or O_NONBLOCK set. Without such a writer, it
		// returns what it has or -EAGAIN.
		if (!pipe->waiting_writers) {
			if (ret)
				break;
			if (filp->f_flags & O_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}
		// Writers must hear of the freed slots before this task sleeps, or both sides could wait
		// for each other.
		if (do_wakeup) {
			pipe_wake_writers(pipe);
			do_wakeup = false;
		}
		pipe_wait(pipe);
	}
	mutex_unlock(&inode->i_mutex);
	// Done after the unlock, so a woken writer doesn't at once block on the mutex.
	if (do_wakeup)
		pipe_wake_writers(pipe);
	if (ret > 0 && !(filp->f_flags & O_NOATIME))
		touch_atime(filp->f_path.mnt, filp->f_path.dentry);
	return ret;
}

// Tops up the last buffer with the odd part of the request, then adds page-sized buffers, sleeping
// while the ring is full. Returns the bytes written if there are any, else an error.
ssize_t pipe_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t)
{
	file *filp = iocb->ki_filp;
	inode *inode = filp->f_path.dentry->d_inode;
	size_t total_len = iov_length(iov, nr_segs);
	if (!total_len)
		return 0;
	seg_cursor cur = {iov, nr_segs, 0, 0};
	bool do_wakeup = false;
	ssize_t ret = 0;
	mutex_lock(&inode->i_mutex);
	pipe_inode_info *pipe = inode->i_pipe;
	if (!pipe->readers) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
		goto out;
	}

	// Small writes go after the data already in the last buffer.
	{
		// The part beyond whole pages. With 4096-byte pages, a write of 5000 bytes gives 904: if
		// these fit behind the last buffer's data, the other 4096 fill exactly one new page. A
		// multiple of the page size gives 0 and skips the merge.
		size_t chars = total_len & (PAGE_SIZE - 1);
		if (pipe->nrbufs && chars) {
			unsigned int lastbuf = (pipe->curbuf + pipe->nrbufs - 1) & (PIPE_BUFFERS - 1);
			pipe_buffer *buf = pipe->bufs + lastbuf;
			const pipe_buf_operations *ops = buf->ops;
			// New bytes go after the unread ones, counted from the page start: the space before
			// offset was already read and isn't reused.
			size_t offset = buf->offset + buf->len;
			if (ops->can_merge && offset + chars <= PAGE_SIZE) {
				int error = ops->confirm(pipe, buf);
				if (error) {
					ret = error;
					goto out;
				}
				void *addr = ops->map(pipe, buf, 0);
				error = cursor_copy_from(&cur, (char *)addr + offset, chars);
				ops->unmap(pipe, buf, addr);
				if (error) {
					ret = -EFAULT;
					goto out;
				}
				do_wakeup = true;
				buf->len += (unsigned)chars;
				total_len -= chars;
				ret = (ssize_t)chars;
				if (!total_len)
					goto out;
			}
		}
	}

	for (;;) {
		// Tested on each round because the last reader may have closed while this task slept.
		// Bytes already written are returned in place of -EPIPE, but the signal is sent either
		// way.
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		unsigned int bufs = pipe->nrbufs;
		if (bufs < PIPE_BUFFERS) {
			page *pg = pipe->tmp_page;
			if (!pg) {
				pg = alloc_page(GFP_HIGHUSER | GFP_UBC);
				if (!pg) {
					if (!ret)
						ret = -ENOMEM;
					break;
				}
				// The page is owned by tmp_page until its data is in, so a failed copy leaves it
				// there for the next write or for __free_pipe_info.
				pipe->tmp_page = pg;
			}
			do_wakeup = true;
			size_t chars = min_t(size_t, PAGE_SIZE, total_len);
			void *addr = kmap(pg);
			int error = cursor_copy_from(&cur, (char *)addr, chars);
			kunmap(pg);
			if (error) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += (ssize_t)chars;
			// The first free slot behind those in use: with 16 slots, curbuf 14 and 3 in use it is
			// (14 + 3) & 15 = 1.
			pipe_buffer *buf = pipe->bufs + ((pipe->curbuf + bufs) & (PIPE_BUFFERS - 1));
			buf->page = pg;
			buf->ops = &anon_pipe_buf_ops;
			buf->offset = 0;
			buf->len = (unsigned)chars;
			buf->flags = 0;
			pipe->nrbufs = ++bufs;
			// The ring slot owns the page now; leaving the pointer would let the next write
			// overwrite unread data.
			pipe->tmp_page = nullptr;
			total_len -= chars;
			if (!total_len)
				break;
		}
		// Free slots remain, so the next page is written without sleeping.
		if (bufs < PIPE_BUFFERS)
			continue;
		if (filp->f_flags & O_NONBLOCK) {
			if (!ret)
				ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}
		if (do_wakeup) {
			pipe_wake_readers(pipe);
			do_wakeup = false;
		}
		// Tells pipe_read that more data is coming. It changes under i_mutex on both sides of the
		// sleep, so a reader sees it whenever this writer is waiting.
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
out:
	mutex_unlock(&inode->i_mutex);
	if (do_wakeup)
		pipe_wake_readers(pipe);
	if (ret > 0)
		file_update_time(filp);
	return ret;
}

// Stands in for the direction a one-way pipe file lacks.
ssize_t bad_pipe_r(file *, char __user *, size_t, loff_t *) { return -EBADF; }
ssize_t bad_pipe_w(file *, const char __user *, size_t, loff_t *) { return -EBADF; }

// Takes no lock, so the mask is a snapshot. The task joins the queue before the ring is looked at,
// so a change just after the look still wakes it.
unsigned int pipe_poll(file *filp, poll_table_struct *wait)
{
	inode *inode = filp->f_path.dentry->d_inode;
	pipe_inode_info *pipe = inode->i_pipe;
	poll_wait(filp, &pipe->wait, wait);
	unsigned int nrbufs = pipe->nrbufs;
	unsigned int mask = 0;
	if (filp->f_mode & FMODE_READ) {
		mask = nrbufs ? POLLIN | POLLRDNORM : 0;
		// create_read_pipe sets the version to 0 and alloc_pipe_info starts w_counter at 1, so for
		// such a file POLLHUP appears once the last writer has gone.
		if (!pipe->writers && filp->f_version != pipe->w_counter)
			mask |= POLLHUP;
	}
	if (filp->f_mode & FMODE_WRITE) {
		mask |= nrbufs < PIPE_BUFFERS ? POLLOUT | POLLWRNORM : 0;
		if (!pipe->readers)
			mask |= POLLERR;
	}
	return mask;
}

// FIONREAD adds up the unread bytes by walking the nrbufs slots from curbuf. Buffers of 100 and
// 4096 bytes give 4196. Other commands get -EINVAL.
long pipe_ioctl(file *filp, unsigned int cmd, unsigned long arg)
{
	inode *inode = filp->f_path.dentry->d_inode;
	if (cmd != FIONREAD)
		return -EINVAL;
	mutex_lock(&inode->i_mutex);
	pipe_inode_info *pipe = inode->i_pipe;
	int count = 0;
	unsigned int buf = pipe->curbuf;
	for (unsigned int n = pipe->nrbufs; n; n--) {
		count += (int)pipe->bufs[buf].len;
		buf = (buf + 1) & (PIPE_BUFFERS - 1);
	}
	mutex_unlock(&inode->i_mutex);
	return copy_to_user((int __user *)arg, &count, sizeof(count)) ? -EFAULT : 0;
}

// Takes back the counts an open or create_write_pipe gave. When both reach zero the ring is freed
// with any unread data.
int pipe_release(inode *inode, int decr, int decw)
{
	mutex_lock(&inode->i_mutex);
	pipe_inode_info *pipe = inode->i_pipe;
	pipe->readers -= (unsigned)decr;
	pipe->writers -= (unsigned)decw;
	if (!pipe->readers && !pipe->writers) {
		free_pipe_info(inode);
	} else {
		// The sleepers must see that an end has closed: a reader may now be at end of file, a
		// writer may now get -EPIPE.
		__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 0);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
	}
	mutex_unlock(&inode->i_mutex);
	return 0;
}

int pipe_read_release(inode *inode, file *) { return pipe_release(inode, 1, 0); }
int pipe_write_release(inode *inode, file *) { return pipe_release(inode, 0, 1); }

int pipe_rdwr_release(inode *inode, file *filp)
{
	int decr = (filp->f_mode & FMODE_READ) != 0;
	int decw = (filp->f_mode & FMODE_WRITE) != 0;
	return pipe_release(inode, decr, decw);
}

int pipe_read_fasync(int fd, file *filp, int on)
{
	inode *inode = filp->f_path.dentry->d_inode;
	mutex_lock(&inode->i_mutex);
	int ret = fasync_helper(fd, filp, on, &inode->i_pipe->fasync_readers);
	mutex_unlock(&inode->i_mutex);
	return ret;
}

int pipe_write_fasync(int fd, file *filp, int on)
{
	inode *inode = filp->f_path.dentry->d_inode;
	mutex_lock(&inode->i_mutex);
	int ret = fasync_helper(fd, filp, on, &inode->i_pipe->fasync_writers);
	mutex_unlock(&inode->i_mutex);
	return ret;
}

// Registers the file on both lists or on neither: if the second fails, the first is undone.
int pipe_rdwr_fasync(int fd, file *filp, int on)
{
	inode *inode = filp->f_path.dentry->d_inode;
	pipe_inode_info *pipe = inode->i_pipe;
	mutex_lock(&inode->i_mutex);
	int ret = fasync_helper(fd, filp, on, &pipe->fasync_readers);
	if (ret >= 0) {
		ret = fasync_helper(fd, filp, on, &pipe->fasync_writers);
		if (ret < 0)
			fasync_helper(-1, filp, 0, &pipe->fasync_readers);
	}
	mutex_unlock(&inode->i_mutex);
	return ret;
}

int pipe_read_open(inode *inode, file *filp) { return pipe_open_counts(inode, filp, 1, 0); }
int pipe_write_open(inode *inode, file *filp) { return pipe_open_counts(inode, filp, 0, 1); }

// The mode alone decides which ends are counted, and pipe_rdwr_release tests the same bits so that
// the counts balance.
int pipe_rdwr_open(inode *inode, file *filp)
{
	return pipe_open_counts(inode, filp, (filp->f_mode & FMODE_READ) != 0,
				(filp->f_mode & FMODE_WRITE) != 0);
}

const file_operations read_pipefifo_fops = {
	.llseek = no_llseek,
	.read = do_sync_read,
	.write = bad_pipe_w,
	.aio_read = pipe_read,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_read_open,
	.release = pipe_read_release,
	.fasync = pipe_read_fasync,
};

const file_operations write_pipefifo_fops = {
	.llseek = no_llseek,
	.read = bad_pipe_r,
	.write = do_sync_write,
	.aio_write = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_write_open,
	.release = pipe_write_release,
	.fasync = pipe_write_fasync,
};

const file_operations rdwr_pipefifo_fops = {
	.llseek = no_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = pipe_read,
	.aio_write = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_rdwr_open,
	.release = pipe_rdwr_release,
	.fasync = pipe_rdwr_fasync,
};

int pipefs_delete_dentry(dentry *dentry)
{
	// The last put frees a pipe's dentry.
	dentry->d_flags |= DCACHE_UNHASHED;
	return 0;
}

// Builds the name at the end of the buffer and returns its start. Inode 123 gives "pipe:[123]", 11
// bytes with the terminator, so in a 64-byte buffer it starts at offset 53.
char *pipefs_dname(dentry *dentry, char *buffer, int buflen)
{
	char name[32];
	int len = snprintf(name, sizeof(name), "pipe:[%lu]", dentry->d_inode->i_ino) + 1;
	if (len > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	buffer += buflen - len;
	memcpy(buffer, name, (size_t)len);
	return buffer;
}

file_system_type pipe_fs_type = {
	.name = "pipefs",
	.get_sb = pipefs_get_sb,
	.kill_sb = kill_anon_super,
};

// Builds the inode, ring, dentry and write file in turn; each failure undoes the earlier steps.
// Errors come back as ERR_PTR, so callers test with IS_ERR, not for null.
file *create_write_pipe(int flags)
{
	if (!pipe_mnt)
		return ERR_PTR(-ENFILE);
	inode *inode = new_inode(pipe_mnt->mnt_sb);
	if (!inode)
		return ERR_PTR(-ENFILE);
	pipe_inode_info *pipe = alloc_pipe_info(inode);
	if (!pipe) {
		iput(inode);
		return ERR_PTR(-ENFILE);
	}
	inode->i_pipe = pipe;
	// Counts both ends in advance, the read file being made later by create_read_pipe. Each file's
	// release takes one back.
	pipe->readers = pipe->writers = 1;
	inode->i_fop = &rdwr_pipefifo_fops;
	// Never queued for write-back.
	inode->i_state = I_DIRTY;
	inode->i_mode = S_IFIFO | S_IRUSR | S_IWUSR;
	inode->i_uid = current->cred->fsuid;
	inode->i_gid = current->cred->fsgid;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(inode->i_sb);

	qstr name = {.hash = 0, .len = 0, .name = (const unsigned char *)""};
	dentry *d = d_alloc(pipe_mnt->mnt_sb->s_root, &name);
	if (!d) {
		free_pipe_info(inode);
		iput(inode);
		return ERR_PTR(-ENOMEM);
	}
	d->d_op = &pipefs_dentry_operations;
	// Behaves as hashed, so the put in pipefs_delete_dentry is what frees it.
	d->d_flags &= ~DCACHE_UNHASHED;
	d_instantiate(d, inode);

	file *f = alloc_file(mntget(pipe_mnt), d, FMODE_WRITE, &write_pipefifo_fops);
	if (!f) {
		// The inode's end does not free its pipe: only the release of a pipe file does.
		free_pipe_info(inode);
		dput(d);
		mntput(pipe_mnt);
		return ERR_PTR(-ENFILE);
	}
	f->f_mapping = inode->i_mapping;
	f->f_flags = (unsigned)(O_WRONLY | (flags & O_NONBLOCK));
	f->f_version = 0;
	return f;
}

// For a write file that was not handed out: put_filp doesn't run the file's release, so the ring
// is freed by hand. This comes first, while the path still holds the dentry and its inode.
void free_write_pipe(file *f)
{
	free_pipe_info(f->f_path.dentry->d_inode);
	path_put(&f->f_path);
	put_filp(f);
}

// The second file shares the writer's mount and dentry and takes its own reference on the path.
// The reader count is left alone because create_write_pipe has already set it.
file *create_read_pipe(file *wrf, int flags)
{
	path_get(&wrf->f_path);
	file *f = alloc_file(wrf->f_path.mnt, wrf->f_path.dentry, FMODE_READ, &read_pipefifo_fops);
	if (!f) {
		path_put(&wrf->f_path);
		return ERR_PTR(-ENFILE);
	}
	f->f_mapping = wrf->f_mapping;
	f->f_flags = (unsigned)(O_RDONLY | (flags & O_NONBLOCK));
	f->f_pos = 0;
	f->f_version = 0;
	return f;
}

// On success fd[0] is the read end and fd[1] the write end; on failure no descriptor stays
// reserved and fd isn't written.
int do_pipe_flags(int *fd, int flags)
{
	if (flags & ~(O_CLOEXEC | O_NONBLOCK))
		return -EINVAL;
	file *fw = create_write_pipe(flags);
	if (IS_ERR(fw))
		return (int)PTR_ERR(fw);
	file *fr = create_read_pipe(fw, flags);
	int error = (int)PTR_ERR(fr);
	if (IS_ERR(fr))
		goto err_write_pipe;
	{
		error = alloc_fd(0, (unsigned)(flags & O_CLOEXEC));
		if (error < 0)
			goto err_read_pipe;
		int fdr = error;
		error = alloc_fd(0, (unsigned)(flags & O_CLOEXEC));
		if (error < 0) {
			put_unused_fd((unsigned)fdr);
			goto err_read_pipe;
		}
		int fdw = error;
		__audit_fd_pair(fdr, fdw);
		// Both numbers are reserved before either file is installed, because an installed
		// descriptor is visible to other threads and can't be quietly withdrawn.
		fd_install((unsigned)fdr, fr);
		fd_install((unsigned)fdw, fw);
		fd[0] = fdr;
		fd[1] = fdw;
		return 0;
	}
err_read_pipe:
	path_put(&fr->f_path);
	put_filp(fr);
err_write_pipe:
	free_write_pipe(fw);
	return error;
}

long sys_pipe2(int __user *fildes, int flags)
{
	int fd[2];
	int error = do_pipe_flags(fd, flags);
	if (!error) {
		if (copy_to_user(fildes, fd, sizeof(fd))) {
			// The descriptors are live by now, so they are closed the normal way, which also frees
			// the pipe.
			sys_close((unsigned)fd[0]);
			sys_close((unsigned)fd[1]);
			error = -EFAULT;
		}
	}
	return error;
}

long sys_pipe(int __user *fildes) { return sys_pipe2(fildes, 0); }

int init_pipe_fs(void)
{
	int err = register_filesystem(&pipe_fs_type);
	if (!err) {
		pipe_mnt = vfs_kern_mount(&pipe_fs_type, 0, pipe_fs_type.name, nullptr);
		if (IS_ERR(pipe_mnt)) {
			err = (int)PTR_ERR(pipe_mnt);
			// create_write_pipe tests for null alone, so an error pointer must not stay here.
			pipe_mnt = nullptr;
			unregister_filesystem(&pipe_fs_type);
		}
	}
	return err;
}

void exit_pipe_fs(void)
{
	unregister_filesystem(&pipe_fs_type);
	mntput(pipe_mnt);
	pipe_mnt = nullptr;
}

}  // extern "C"

fs_initcall(init_pipe_fs);
