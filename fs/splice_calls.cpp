// The splice, tee and vmsplice calls and the direct file-to-file transfer: they check
// descriptors and offsets, pick the direction and hand the work to the splice engine.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/fcntl.h>
#include <quorv/splice.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {

inode *file_inode_of(file *f) { return f->f_path.dentry->d_inode; }

pipe_inode_info *pipe_info(inode *inode)
{
	if (S_ISFIFO(inode->i_mode))
		return inode->i_pipe;
	return nullptr;
}

void file_accessed_now(file *f)
{
	if (!(f->f_flags & O_NOATIME))
		touch_atime(f->f_path.mnt, f->f_path.dentry);
}

int direct_splice_actor(pipe_inode_info *pipe, splice_desc *sd)
{
	file *f = sd->u.file;
	return (int)do_splice_from(pipe, f, &f->f_pos, sd->total_len, sd->flags);
}

void wakeup_pipe_writers(pipe_inode_info *pipe)
{
	if (waitqueue_active(&pipe->wait))
		__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 1);
	kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
}

void wakeup_pipe_readers(pipe_inode_info *pipe)
{
	if (waitqueue_active(&pipe->wait))
		__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 1);
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
}

// Waits for data in the input pipe; 0 when there is data or its writers are gone.
int ipipe_prep(pipe_inode_info *pipe, unsigned int flags)
{
	if (pipe->nrbufs)
		return 0;
	int ret = 0;
	pipe_lock(pipe);
	while (!pipe->nrbufs) {
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		if (!pipe->writers)
			break;
		if (!pipe->waiting_writers && (flags & SPLICE_F_NONBLOCK)) {
			ret = -EAGAIN;
			break;
		}
		pipe_wait(pipe);
	}
	pipe_unlock(pipe);
	return ret;
}

// Waits for room in the output pipe.
int opipe_prep(pipe_inode_info *pipe, unsigned int flags)
{
	if (pipe->nrbufs < PIPE_BUFFERS)
		return 0;
	int ret = 0;
	pipe_lock(pipe);
	while (pipe->nrbufs >= PIPE_BUFFERS) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			ret = -EPIPE;
			break;
		}
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
	pipe_unlock(pipe);
	return ret;
}

void pipe_double_unlock(pipe_inode_info *a, pipe_inode_info *b)
{
	pipe_unlock(a);
	pipe_unlock(b);
}

long splice_pipe_to_pipe(pipe_inode_info *ipipe, pipe_inode_info *opipe, size_t len, unsigned int flags)
{
	long ret = 0;
	bool input_wakeup = false;
retry:
	ret = ipipe_prep(ipipe, flags);
	if (ret)
		return ret;
	ret = opipe_prep(opipe, flags);
	if (ret)
		return ret;

	pipe_double_lock(ipipe, opipe);
	do {
		if (!opipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (!ipipe->nrbufs && !ipipe->writers)
			break;
		if (!ipipe->nrbufs || opipe->nrbufs >= PIPE_BUFFERS) {
			if (ret)
				break;
			if (flags & SPLICE_F_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
			pipe_double_unlock(ipipe, opipe);
			goto retry;
		}
		pipe_buffer *ibuf = ipipe->bufs + ipipe->curbuf;
		unsigned int nbuf = (opipe->curbuf + opipe->nrbufs) & (PIPE_BUFFERS - 1);
		pipe_buffer *obuf = opipe->bufs + nbuf;
		if (len >= ibuf->len) {
			// The whole buffer moves.
			*obuf = *ibuf;
			ibuf->ops = nullptr;
			opipe->nrbufs++;
			ipipe->curbuf = (ipipe->curbuf + 1) & (PIPE_BUFFERS - 1);
			ipipe->nrbufs--;
			input_wakeup = true;
		} else {
			// Part of it: both pipes reference the page.
			ibuf->ops->get(ipipe, ibuf);
			*obuf = *ibuf;
			obuf->flags &= ~PIPE_BUF_FLAG_GIFT;
			obuf->len = (unsigned int)len;
			opipe->nrbufs++;
			ibuf->offset += obuf->len;
			ibuf->len -= obuf->len;
		}
		ret += obuf->len;
		len -= obuf->len;
	} while (len);
	pipe_double_unlock(ipipe, opipe);

	if (ret > 0)
		wakeup_pipe_readers(opipe);
	if (input_wakeup)
		wakeup_pipe_writers(ipipe);
	return ret;
}

// Duplicates buffers of ipipe into opipe without consuming them.
long link_pipe(pipe_inode_info *ipipe, pipe_inode_info *opipe, size_t len, unsigned int flags)
{
	long ret = 0;
	pipe_double_lock(ipipe, opipe);
	for (unsigned int i = 0;; i++) {
		if (!opipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (i >= ipipe->nrbufs || opipe->nrbufs >= PIPE_BUFFERS)
			break;
		pipe_buffer *ibuf = ipipe->bufs + ((ipipe->curbuf + i) & (PIPE_BUFFERS - 1));
		unsigned int nbuf = (opipe->curbuf + opipe->nrbufs) & (PIPE_BUFFERS - 1);
		ibuf->ops->get(ipipe, ibuf);
		pipe_buffer *obuf = opipe->bufs + nbuf;
		*obuf = *ibuf;
		obuf->flags &= ~PIPE_BUF_FLAG_GIFT;
		if (obuf->len > len)
			obuf->len = (unsigned int)len;
		opipe->nrbufs++;
		ret += obuf->len;
		len -= obuf->len;
		if (!len)
			break;
	}
	// Nothing duplicated while a writer sleeps on the input: the caller must not spin.
	if (!ret && ipipe->waiting_writers && (flags & SPLICE_F_NONBLOCK))
		ret = -EAGAIN;
	pipe_double_unlock(ipipe, opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	return ret;
}

long do_splice(file *in, loff_t __user *off_in, file *out, loff_t __user *off_out, size_t len,
	       unsigned int flags)
{
	pipe_inode_info *ipipe = pipe_info(file_inode_of(in));
	pipe_inode_info *opipe = pipe_info(file_inode_of(out));
	loff_t offset, *off;
	long ret;

	if (ipipe && opipe) {
		if (off_in || off_out)
			return -ESPIPE;
		if (ipipe == opipe)
			return -EINVAL;
		return splice_pipe_to_pipe(ipipe, opipe, len, flags);
	}
	if (ipipe) {
		if (off_in)
			return -ESPIPE;
		if (off_out) {
			if (out->f_op && out->f_op->llseek == no_llseek)
				return -EINVAL;
			if (copy_from_user(&offset, off_out, sizeof(loff_t)))
				return -EFAULT;
			off = &offset;
		} else {
			off = &out->f_pos;
		}
		ret = do_splice_from(ipipe, out, off, len, flags);
		if (off_out && copy_to_user(off_out, off, sizeof(loff_t)))
			ret = -EFAULT;
		return ret;
	}
	if (opipe) {
		if (off_out)
			return -ESPIPE;
		if (off_in) {
			if (in->f_op && in->f_op->llseek == no_llseek)
				return -EINVAL;
			if (copy_from_user(&offset, off_in, sizeof(loff_t)))
				return -EFAULT;
			off = &offset;
		} else {
			off = &in->f_pos;
		}
		ret = do_splice_to(in, off, opipe, len, flags);
		if (off_in && copy_to_user(off_in, off, sizeof(loff_t)))
			ret = -EFAULT;
		return ret;
	}
	return -EINVAL;
}

}  // namespace

namespace {

// Pins the user pages of the segments for a pipe; the number of pages or an error.
int get_iovec_page_array(const iovec __user *iov, unsigned int nr_vecs, page **pages, partial_page *partial,
			 bool aligned)
{
	int buffers = 0, error = 0;
	while (nr_vecs) {
		iovec v;
		error = -EFAULT;
		if (copy_from_user(&v, iov, sizeof(v)))
			break;
		unsigned long base = (unsigned long)v.iov_base;
		size_t len = v.iov_len;
		error = 0;
		if (!len)
			break;
		error = -EFAULT;
		if (!access_ok(VERIFY_READ, v.iov_base, len))
			break;
		unsigned long off = base & (PAGE_SIZE - 1);
		error = -EINVAL;
		if (aligned && (off || (len & (PAGE_SIZE - 1))))
			break;
		int npages = (int)((off + len + PAGE_SIZE - 1) >> PAGE_SHIFT);
		if (npages > PIPE_BUFFERS - buffers)
			npages = PIPE_BUFFERS - buffers;
		error = get_user_pages_fast(base, npages, 0, &pages[buffers]);
		if (error <= 0)
			break;
		int i;
		for (i = 0; i < error; i++) {
			unsigned int plen = (unsigned int)min_t(size_t, len, PAGE_SIZE - off);
			partial[buffers].offset = (unsigned int)off;
			partial[buffers].len = plen;
			partial[buffers].private_ = 0;
			off = 0;
			buffers++;
			len -= plen;
			if (!len)
				break;
		}
		// Segment not fully covered, fewer pages than asked, or the pipe is full.
		if (len)
			break;
		if (error < npages || buffers == PIPE_BUFFERS)
			break;
		nr_vecs--;
		iov++;
	}
	return buffers ? buffers : error;
}

long vmsplice_to_pipe(file *f, const iovec __user *iov, unsigned long nr_segs, unsigned int flags)
{
	page *pages[PIPE_BUFFERS];
	partial_page partial[PIPE_BUFFERS];
	pipe_inode_info *pipe = pipe_info(file_inode_of(f));
	if (!pipe)
		return -EBADF;
	splice_pipe_desc spd = {
		.pages = pages,
		.partial = partial,
		.flags = flags,
		.ops = &user_page_pipe_buf_ops,
		.spd_release = spd_release_page,
	};
	spd.nr_pages = get_iovec_page_array(iov, (unsigned int)nr_segs, pages, partial, flags & SPLICE_F_GIFT);
	if (spd.nr_pages <= 0)
		return spd.nr_pages;
	return splice_to_pipe(pipe, &spd);
}

long vmsplice_to_user(file *f, const iovec __user *iov, unsigned long nr_segs, unsigned int flags)
{
	pipe_inode_info *pipe = pipe_info(file_inode_of(f));
	if (!pipe)
		return -EBADF;
	long ret = 0;
	ssize_t spliced = 0;
	pipe_lock(pipe);
	while (nr_segs) {
		iovec v;
		if (copy_from_user(&v, iov, sizeof(v))) {
			ret = -EFAULT;
			break;
		}
		if (!v.iov_len)
			break;
		if (!v.iov_base || !access_ok(VERIFY_WRITE, v.iov_base, v.iov_len)) {
			ret = -EFAULT;
			break;
		}
		splice_desc sd = {};
		sd.total_len = (unsigned int)min_t(size_t, v.iov_len, MAX_RW_COUNT);
		sd.flags = flags;
		sd.u.userptr = v.iov_base;
		sd.pos = 0;
		size_t want = sd.total_len;
		ssize_t n = __splice_from_pipe(pipe, &sd, pipe_to_user);
		if (n < 0) {
			ret = n;
			break;
		}
		spliced += n;
		if ((size_t)n < want)
			break;
		nr_segs--;
		iov++;
	}
	pipe_unlock(pipe);
	return spliced ? spliced : ret;
}

}  // namespace

extern "C" {

long do_splice_to(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	if (!(in->f_mode & FMODE_READ))
		return -EBADF;
	int ret = rw_verify_area(READ, in, ppos, len);
	if (ret < 0)
		return ret;
	if (in->f_op && in->f_op->splice_read)
		return in->f_op->splice_read(in, ppos, pipe, len, flags);
	return default_file_splice_read(in, ppos, pipe, len, flags);
}

long do_splice_from(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	if (!(out->f_mode & FMODE_WRITE))
		return -EBADF;
	if (out->f_flags & O_APPEND)
		return -EINVAL;
	int ret = rw_verify_area(WRITE, out, ppos, len);
	if (ret < 0)
		return ret;
	if (out->f_op && out->f_op->splice_write)
		return out->f_op->splice_write(pipe, out, ppos, len, flags);
	return default_file_splice_write(pipe, out, ppos, len, flags);
}

ssize_t splice_direct_to_actor(file *in, splice_desc *sd, splice_direct_actor *actor)
{
	umode_t mode = file_inode_of(in)->i_mode;
	if (!S_ISREG(mode) && !S_ISBLK(mode))
		return -EINVAL;

	pipe_inode_info *pipe = current->splice_pipe;
	if (!pipe) {
		pipe = alloc_pipe_info(nullptr);
		if (!pipe)
			return -ENOMEM;
		// No inode and one reader: the engine sees a pipe that never loses its reader.
		pipe->readers = 1;
		current->splice_pipe = pipe;
	}

	long ret = 0, bytes = 0;
	size_t len = sd->total_len;
	unsigned int flags = sd->flags;
	// The output side must always drain the internal pipe.
	sd->flags &= ~SPLICE_F_NONBLOCK;

	while (len) {
		loff_t pos = sd->pos, prev_pos = pos;
		ret = do_splice_to(in, &pos, pipe, len, flags);
		if (ret <= 0)
			goto out_release;
		size_t read_len = (size_t)ret;
		sd->total_len = (unsigned int)read_len;
		ret = actor(pipe, sd);
		if (ret <= 0) {
			sd->pos = prev_pos;
			goto out_release;
		}
		bytes += ret;
		len -= (size_t)ret;
		sd->pos = pos;
		if ((size_t)ret < read_len) {
			sd->pos = prev_pos + ret;
			goto out_release;
		}
	}
done:
	pipe->nrbufs = pipe->curbuf = 0;
	file_accessed_now(in);
	return bytes;

out_release:
	// What the output did not take is dropped with the pipe's references.
	for (int i = 0; i < PIPE_BUFFERS; i++) {
		pipe_buffer *buf = pipe->bufs + i;
		if (buf->ops) {
			buf->ops->release(pipe, buf);
			buf->ops = nullptr;
		}
	}
	if (!bytes)
		bytes = ret;
	goto done;
}

long do_splice_direct(file *in, loff_t *ppos, file *out, size_t len, unsigned int flags)
{
	splice_desc sd = {};
	sd.len = 0;
	sd.total_len = (unsigned int)len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	long ret = splice_direct_to_actor(in, &sd, direct_splice_actor);
	if (ret > 0)
		*ppos = sd.pos;
	return ret;
}

long sys_splice(int fd_in, loff_t __user *off_in, int fd_out, loff_t __user *off_out, size_t len,
		unsigned int flags)
{
	if (!len)
		return 0;
	long error = -EBADF;
	int fput_in, fput_out;
	file *in = fget_light((unsigned int)fd_in, &fput_in);
	if (!in)
		return error;
	if (in->f_mode & FMODE_READ) {
		file *out = fget_light((unsigned int)fd_out, &fput_out);
		if (out) {
			if (out->f_mode & FMODE_WRITE)
				error = do_splice(in, off_in, out, off_out, len, flags);
			fput_light(out, fput_out);
		}
	}
	fput_light(in, fput_in);
	return error;
}

long sys_tee(int fdin, int fdout, size_t len, unsigned int flags)
{
	if (!len)
		return 0;
	long error = -EBADF;
	int fput_in, fput_out;
	file *in = fget_light((unsigned int)fdin, &fput_in);
	if (!in)
		return error;
	if (in->f_mode & FMODE_READ) {
		file *out = fget_light((unsigned int)fdout, &fput_out);
		if (out) {
			if (out->f_mode & FMODE_WRITE) {
				pipe_inode_info *ipipe = pipe_info(file_inode_of(in));
				pipe_inode_info *opipe = pipe_info(file_inode_of(out));
				error = -EINVAL;
				if (ipipe && opipe && ipipe != opipe) {
					error = ipipe_prep(ipipe, flags);
					if (!error) {
						error = opipe_prep(opipe, flags);
						if (!error)
							error = link_pipe(ipipe, opipe, len, flags);
					}
				}
			}
			fput_light(out, fput_out);
		}
	}
	fput_light(in, fput_in);
	return error;
}

long sys_vmsplice(int fd, const iovec __user *iov, unsigned long nr_segs, unsigned int flags)
{
	if (nr_segs > UIO_MAXIOV)
		return -EINVAL;
	if (!nr_segs)
		return 0;
	int fput;
	file *f = fget_light((unsigned int)fd, &fput);
	if (!f)
		return -EBADF;
	long error = -EBADF;
	if (f->f_mode & FMODE_WRITE)
		error = vmsplice_to_pipe(f, iov, nr_segs, flags);
	else if (f->f_mode & FMODE_READ)
		error = vmsplice_to_user(f, iov, nr_segs, flags);
	fput_light(f, fput);
	return error;
}

}  // extern "C"
