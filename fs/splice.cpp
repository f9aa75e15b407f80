// The splice engine: filling a pipe with page references, draining a pipe one buffer at a time
// into a consumer, and the splice operations of files without their own (plain read and write).
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/splice.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

namespace {
void wakeup_pipe_readers(pipe_inode_info *pipe)
{
	if (waitqueue_active(&pipe->wait))
		__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 1);
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
}

void wakeup_pipe_writers(pipe_inode_info *pipe)
{
	if (waitqueue_active(&pipe->wait))
		__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 1);
	kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
}

// Frees the first n pages of a plain-read fill.
void free_pages_array(page **pages, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		__free_page(pages[i]);
}

}  // namespace

extern "C" {

void page_cache_pipe_buf_release(pipe_inode_info *, pipe_buffer *buf)
{
	put_page(buf->page);
	buf->flags &= ~PIPE_BUF_FLAG_LRU;
}

int user_page_pipe_buf_steal(pipe_inode_info *pipe, pipe_buffer *buf)
{
	if (!(buf->flags & PIPE_BUF_FLAG_GIFT))
		return 1;
	buf->flags |= PIPE_BUF_FLAG_LRU;
	return generic_pipe_buf_steal(pipe, buf);
}

const pipe_buf_operations user_page_pipe_buf_ops = {
	.can_merge = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = page_cache_pipe_buf_release,
	.steal = user_page_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

const pipe_buf_operations default_pipe_buf_ops = {
	.can_merge = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = generic_pipe_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

void spd_release_page(splice_pipe_desc *spd, unsigned int i) { put_page(spd->pages[i]); }

ssize_t splice_to_pipe(pipe_inode_info *pipe, splice_pipe_desc *spd)
{
	unsigned int spd_pages = (unsigned int)spd->nr_pages;
	ssize_t ret = 0;
	int do_wakeup = 0, page_nr = 0;

	pipe_lock(pipe);
	for (;;) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (pipe->nrbufs < PIPE_BUFFERS) {
			unsigned int newbuf = (pipe->curbuf + pipe->nrbufs) & (PIPE_BUFFERS - 1);
			pipe_buffer *buf = pipe->bufs + newbuf;
			buf->page = spd->pages[page_nr];
			buf->offset = spd->partial[page_nr].offset;
			buf->len = spd->partial[page_nr].len;
			buf->private_ = spd->partial[page_nr].private_;
			buf->ops = spd->ops;
			buf->flags = (spd->flags & SPLICE_F_GIFT) ? PIPE_BUF_FLAG_GIFT : 0;
			pipe->nrbufs++;
			page_nr++;
			ret += buf->len;
			if (pipe->inode)
				do_wakeup = 1;
			if (!--spd->nr_pages)
				break;
			if (pipe->nrbufs < PIPE_BUFFERS)
				continue;
			break;
		}
		if (spd->flags & SPLICE_F_NONBLOCK) {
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
			__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 1);
			kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
			do_wakeup = 0;
		}
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
	pipe_unlock(pipe);
	if (do_wakeup)
		wakeup_pipe_readers(pipe);
	while ((unsigned int)page_nr < spd_pages)
		spd->spd_release(spd, (unsigned int)page_nr++);
	return ret;
}

void splice_from_pipe_begin(splice_desc *sd)
{
	sd->num_spliced = 0;
	sd->need_wakeup = false;
}

int splice_from_pipe_next(pipe_inode_info *pipe, splice_desc *sd)
{
	while (!pipe->nrbufs) {
		if (!pipe->writers)
			return 0;
		if (!pipe->waiting_writers && sd->num_spliced)
			return 0;
		if (sd->flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(current))
			return -ERESTARTSYS;
		if (sd->need_wakeup) {
			wakeup_pipe_writers(pipe);
			sd->need_wakeup = false;
		}
		pipe_wait(pipe);
	}
	return 1;
}

int splice_from_pipe_feed(pipe_inode_info *pipe, splice_desc *sd, splice_actor *actor)
{
	while (pipe->nrbufs) {
		pipe_buffer *buf = pipe->bufs + pipe->curbuf;
		const pipe_buf_operations *ops = buf->ops;
		sd->len = buf->len;
		if (sd->len > sd->total_len)
			sd->len = sd->total_len;
		int ret = actor(pipe, buf, sd);
		if (ret <= 0)
			return ret == -ENODATA ? 0 : ret;
		buf->offset += (unsigned int)ret;
		buf->len -= (unsigned int)ret;
		sd->num_spliced += (size_t)ret;
		sd->len -= (unsigned int)ret;
		sd->pos += ret;
		sd->total_len -= (unsigned int)ret;
		if (!buf->len) {
			buf->ops = nullptr;
			ops->release(pipe, buf);
			pipe->curbuf = (pipe->curbuf + 1) & (PIPE_BUFFERS - 1);
			pipe->nrbufs--;
			if (pipe->inode)
				sd->need_wakeup = true;
		}
		if (!sd->total_len)
			return 0;
	}
	return 1;
}

void splice_from_pipe_end(pipe_inode_info *pipe, splice_desc *sd)
{
	if (sd->need_wakeup)
		wakeup_pipe_writers(pipe);
}

ssize_t __splice_from_pipe(pipe_inode_info *pipe, splice_desc *sd, splice_actor *actor)
{
	int ret;
	splice_from_pipe_begin(sd);
	do {
		ret = splice_from_pipe_next(pipe, sd);
		if (ret > 0)
			ret = splice_from_pipe_feed(pipe, sd, actor);
	} while (ret > 0);
	splice_from_pipe_end(pipe, sd);
	return sd->num_spliced ? (ssize_t)sd->num_spliced : ret;
}

ssize_t splice_from_pipe(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags,
			 splice_actor *actor)
{
	splice_desc sd = {};
	sd.total_len = (unsigned int)len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	pipe_lock(pipe);
	ssize_t ret = __splice_from_pipe(pipe, &sd, actor);
	pipe_unlock(pipe);
	return ret;
}

int pipe_to_sendpage(pipe_inode_info *pipe, pipe_buffer *buf, splice_desc *sd)
{
	file *f = sd->u.file;
	int ret = buf->ops->confirm(pipe, buf);
	if (ret)
		return ret;
	loff_t pos = sd->pos;
	int more = (sd->flags & SPLICE_F_MORE) || sd->len < sd->total_len;
	return (int)f->f_op->sendpage(f, buf->page, (int)buf->offset, sd->len, &pos, more);
}

int write_pipe_buf(pipe_inode_info *pipe, pipe_buffer *buf, splice_desc *sd)
{
	int ret = buf->ops->confirm(pipe, buf);
	if (ret)
		return ret;
	char *data = static_cast<char *>(buf->ops->map(pipe, buf, 0));
	loff_t tmp = sd->pos;
	ret = (int)with_kernel_limit(
		[&] { return vfs_write(sd->u.file, (const char __user *)(data + buf->offset), sd->len, &tmp); });
	buf->ops->unmap(pipe, buf, data);
	return ret;
}

int pipe_to_user(pipe_inode_info *pipe, pipe_buffer *buf, splice_desc *sd)
{
	int ret = buf->ops->confirm(pipe, buf);
	if (ret)
		return ret;
	// A fault while copying may sleep, so the buffer is mapped in the ordinary way.
	char *src = static_cast<char *>(buf->ops->map(pipe, buf, 0));
	ret = (int)sd->len;
	if (copy_to_user(sd->u.userptr, src + buf->offset, sd->len))
		ret = -EFAULT;
	buf->ops->unmap(pipe, buf, src);
	if (ret > 0)
		sd->u.userptr = static_cast<char __user *>(sd->u.userptr) + ret;
	return ret;
}

ssize_t default_file_splice_read(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	page *pages[PIPE_BUFFERS];
	partial_page partial[PIPE_BUFFERS];
	iovec vec[PIPE_BUFFERS];
	unsigned int offset = (unsigned int)(*ppos & (PAGE_SIZE - 1));
	unsigned int nr_pages = (unsigned int)min_t(size_t, PIPE_BUFFERS, (len + offset + PAGE_SIZE - 1) / PAGE_SIZE);
	size_t remain = len;
	splice_pipe_desc spd = {
		.pages = pages,
		.partial = partial,
		.flags = flags,
		.ops = &default_pipe_buf_ops,
		.spd_release = spd_release_page,
	};

	for (unsigned int i = 0; i < nr_pages && remain; i++) {
		page *pg = alloc_page(GFP_USER);
		if (!pg) {
			free_pages_array(pages, i);
			return -ENOMEM;
		}
		pages[i] = pg;
		size_t this_len = min_t(size_t, remain, PAGE_SIZE - offset);
		vec[i].iov_base = (void __user *)page_address(pg);
		vec[i].iov_len = this_len;
		remain -= this_len;
		offset = 0;
		spd.nr_pages++;
	}
	nr_pages = (unsigned int)spd.nr_pages;

	loff_t pos = *ppos;
	ssize_t res = with_kernel_limit(
		[&] { return vfs_readv(in, (const iovec __user *)vec, nr_pages, &pos); });
	if (res <= 0) {
		free_pages_array(pages, nr_pages);
		return res;
	}

	// Each page now holds its part from offset 0; pages that got nothing go.
	size_t got = (size_t)res;
	unsigned int used = 0;
	for (unsigned int i = 0; i < nr_pages; i++) {
		size_t this_len = min_t(size_t, vec[i].iov_len, got);
		if (!this_len) {
			__free_page(pages[i]);
			continue;
		}
		pages[used] = pages[i];
		partial[used].offset = 0;
		partial[used].len = (unsigned int)this_len;
		partial[used].private_ = 0;
		used++;
		got -= this_len;
	}
	spd.nr_pages = (int)used;

	res = splice_to_pipe(pipe, &spd);
	if (res > 0)
		*ppos += res;
	return res;
}

ssize_t default_file_splice_write(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	ssize_t ret = splice_from_pipe(pipe, out, ppos, len, flags, write_pipe_buf);
	if (ret > 0)
		*ppos += ret;
	return ret;
}

ssize_t generic_splice_sendpage(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	return splice_from_pipe(pipe, out, ppos, len, flags, pipe_to_sendpage);
}

}  // extern "C"
