// A relay buffer's file: read from the oldest unread sub-buffer on, polled, mapped whole or
// spliced into a pipe a sub-buffer at a time.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/math64.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/poll.h>
#include <quorv/relay.h>
#include <quorv/splice.h>
#include <quorv/uaccess.h>

namespace {

// The mapping's pages are the buffer's own.
int relay_buf_fault(vm_area_struct *vma, vm_fault *vmf)
{
	auto *buf = (rchan_buf *)vma->vm_private_data;
	if (!buf || vmf->pgoff >= buf->page_count)
		return VM_FAULT_SIGBUS;
	page *pg = buf->page_array[vmf->pgoff];
	if (!pg)
		return VM_FAULT_SIGBUS;
	get_page(pg);
	vmf->page = pg;
	return 0;
}

void relay_file_mmap_close(vm_area_struct *vma)
{
	auto *buf = (rchan_buf *)vma->vm_private_data;
	buf->chan->cb->buf_unmapped(buf, vma->vm_file);
}

const vm_operations_struct relay_file_mmap_ops = {
	.close = relay_file_mmap_close,
	.fault = relay_buf_fault,
};

int relay_file_open(inode *inode, file *filp)
{
	auto *buf = (rchan_buf *)inode->i_private;
	kref_get(&buf->kref);
	filp->private_data = buf;
	return nonseekable_open(inode, filp);
}

int relay_file_mmap(file *filp, vm_area_struct *vma)
{
	auto *buf = (rchan_buf *)filp->private_data;
	if (!buf)
		return -EBADF;
	if (vma->vm_end - vma->vm_start != buf->chan->alloc_size)
		return -EINVAL;
	vma->vm_ops = &relay_file_mmap_ops;
	vma->vm_flags |= VM_DONTEXPAND;
	vma->vm_private_data = buf;
	buf->chan->cb->buf_mapped(buf, filp);
	return 0;
}

// Whether a reader has nothing to read: every produced sub-buffer consumed.
bool relay_buf_empty(rchan_buf *buf)
{
	return buf->subbufs_produced == buf->subbufs_consumed;
}

unsigned int relay_file_poll(file *filp, poll_table *wait)
{
	auto *buf = (rchan_buf *)filp->private_data;
	if (buf->finalized)
		return POLLERR;
	unsigned int mask = 0;
	if (filp->f_mode & FMODE_READ) {
		poll_wait(filp, &buf->read_wait, wait);
		if (!relay_buf_empty(buf))
			mask |= POLLIN | POLLRDNORM;
	}
	return mask;
}

int relay_file_release(inode *, file *filp)
{
	auto *buf = (rchan_buf *)filp->private_data;
	relay_buf_put(buf);
	return 0;
}

// Accounts BYTES_CONSUMED more bytes read at READ_POS (0: the oldest unread position).
void relay_file_read_consume(rchan_buf *buf, size_t read_pos, size_t bytes_consumed)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t n_subbufs = buf->chan->n_subbufs;
	if (buf->subbufs_produced == buf->subbufs_consumed && buf->offset == buf->bytes_consumed)
		return;
	if (buf->bytes_consumed + bytes_consumed > subbuf_size) {
		relay_subbufs_consumed(buf->chan, buf->cpu, 1);
		buf->bytes_consumed = 0;
	}
	buf->bytes_consumed += bytes_consumed;
	size_t read_subbuf = read_pos ? read_pos / subbuf_size : buf->subbufs_consumed % n_subbufs;
	if (buf->bytes_consumed + buf->padding[read_subbuf] == subbuf_size) {
		// The sub-buffer being written, exactly full, is not finished yet.
		if (read_subbuf == buf->subbufs_produced % n_subbufs && buf->offset == subbuf_size)
			return;
		relay_subbufs_consumed(buf->chan, buf->cpu, 1);
		buf->bytes_consumed = 0;
	}
}

// Whether anything is left to read; a reader the writer has lapped skips to the oldest
// sub-buffer still whole.
bool relay_file_read_avail(rchan_buf *buf, size_t read_pos)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t n_subbufs = buf->chan->n_subbufs;
	relay_file_read_consume(buf, read_pos, 0);
	size_t produced = buf->subbufs_produced;
	size_t consumed = buf->subbufs_consumed;
	if (unlikely(buf->offset > subbuf_size))
		return produced != consumed;
	if (unlikely(produced - consumed >= n_subbufs)) {
		consumed = produced - n_subbufs + 1;
		buf->subbufs_consumed = consumed;
		buf->bytes_consumed = 0;
	}
	produced = (produced % n_subbufs) * subbuf_size + buf->offset;
	consumed = (consumed % n_subbufs) * subbuf_size + buf->bytes_consumed;
	if (consumed > produced)
		produced += n_subbufs * subbuf_size;
	if (consumed == produced)
		return buf->offset == subbuf_size && buf->subbufs_produced > buf->subbufs_consumed;
	return true;
}

// Bytes readable in READ_POS's sub-buffer from READ_POS on.
size_t relay_file_read_subbuf_avail(size_t read_pos, rchan_buf *buf)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t write_subbuf = (size_t)((char *)buf->data - (char *)buf->start) / subbuf_size;
	size_t write_offset = buf->offset > subbuf_size ? subbuf_size : buf->offset;
	size_t read_subbuf = read_pos / subbuf_size;
	size_t read_offset = read_pos % subbuf_size;
	size_t padding = buf->padding[read_subbuf];
	if (read_subbuf == write_subbuf)
		return read_offset + padding < write_offset ? write_offset - (read_offset + padding) : 0;
	return subbuf_size - padding - read_offset;
}

// Where a read at READ_POS starts: the oldest unread byte for 0, and past any padding.
size_t relay_file_read_start_pos(size_t read_pos, rchan_buf *buf)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t n_subbufs = buf->chan->n_subbufs;
	if (!read_pos)
		read_pos = (buf->subbufs_consumed % n_subbufs) * subbuf_size + buf->bytes_consumed;
	size_t read_subbuf = read_pos / subbuf_size;
	size_t padding_end = (read_subbuf + 1) * subbuf_size;
	size_t padding_start = padding_end - buf->padding[read_subbuf];
	if (read_pos >= padding_start && read_pos < padding_end)
		read_pos = ((read_subbuf + 1) % n_subbufs) * subbuf_size;
	return read_pos;
}

// The position after reading COUNT bytes at READ_POS: the next sub-buffer once this one's data
// is all read, and 0 at the buffer's end.
size_t relay_file_read_end_pos(rchan_buf *buf, size_t read_pos, size_t count)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t n_subbufs = buf->chan->n_subbufs;
	size_t read_subbuf = read_pos / subbuf_size;
	size_t padding = buf->padding[read_subbuf];
	size_t end_pos = read_pos % subbuf_size + count + padding == subbuf_size
				 ? (read_subbuf + 1) * subbuf_size
				 : read_pos + count;
	return end_pos >= subbuf_size * n_subbufs ? 0 : end_pos;
}

ssize_t relay_file_read(file *filp, char __user *ubuf, size_t count, loff_t *ppos)
{
	auto *buf = (rchan_buf *)filp->private_data;
	if (!count)
		return 0;
	inode *inode = filp->f_path.dentry->d_inode;
	size_t written = 0;
	size_t copied;
	mutex_lock(&inode->i_mutex);
	do {
		if (!relay_file_read_avail(buf, (size_t)*ppos))
			break;
		size_t read_start = relay_file_read_start_pos((size_t)*ppos, buf);
		size_t avail = relay_file_read_subbuf_avail(read_start, buf);
		if (!avail)
			break;
		copied = avail < count ? avail : count;
		// A fault ends the read with what came before it.
		if (copy_to_user(ubuf + written, (char *)buf->start + read_start, copied))
			copied = 0;
		written += copied;
		count -= copied;
		if (copied) {
			relay_file_read_consume(buf, read_start, copied);
			*ppos = (loff_t)relay_file_read_end_pos(buf, read_start, copied);
		}
	} while (count && copied);
	mutex_unlock(&inode->i_mutex);
	return (ssize_t)written;
}

// BYTES of the read sub-buffer left the pipe.
void relay_consume_bytes(rchan_buf *rbuf, size_t bytes)
{
	rbuf->bytes_consumed += bytes;
	if (rbuf->bytes_consumed >= rbuf->chan->subbuf_size) {
		relay_subbufs_consumed(rbuf->chan, rbuf->cpu, 1);
		rbuf->bytes_consumed %= rbuf->chan->subbuf_size;
	}
}

// Each fragment in a pipe holds a reference to its buffer, so its pages outlive a close.
void relay_pipe_buf_release(pipe_inode_info *, pipe_buffer *buf)
{
	auto *rbuf = (rchan_buf *)page_private(buf->page);
	relay_consume_bytes(rbuf, buf->private_);
	relay_buf_put(rbuf);
}

void relay_pipe_buf_get(pipe_inode_info *, pipe_buffer *buf)
{
	kref_get(&((rchan_buf *)page_private(buf->page))->kref);
}

// The pages stay the buffer's.
int relay_pipe_buf_steal(pipe_inode_info *, pipe_buffer *) { return 1; }

const pipe_buf_operations relay_pipe_buf_ops = {
	.can_merge = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = relay_pipe_buf_release,
	.steal = relay_pipe_buf_steal,
	.get = relay_pipe_buf_get,
};

// A fragment the pipe did not take.
void relay_page_release(splice_pipe_desc *spd, unsigned int i)
{
	relay_buf_put((rchan_buf *)page_private(spd->pages[i]));
}

// Splices from the read sub-buffer up to its data end; the bytes the position moves on (the
// padding too once the data end is reached), with *NONPAD_RET the bytes that went to the pipe.
ssize_t subbuf_splice_actor(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len,
			    unsigned int flags, ssize_t *nonpad_ret)
{
	auto *rbuf = (rchan_buf *)in->private_data;
	size_t subbuf_size = rbuf->chan->subbuf_size;
	u64 pos = (u64)*ppos;
	size_t read_start = (size_t)do_div(pos, (u32)rbuf->chan->alloc_size);
	if (rbuf->subbufs_produced == rbuf->subbufs_consumed)
		return 0;
	// Beyond the sub-buffers, or inside one's padding: the position moves to the next.
	if (read_start >= subbuf_size * rbuf->chan->n_subbufs)
		return (ssize_t)(rbuf->chan->alloc_size - read_start);
	size_t read_subbuf = read_start / subbuf_size;
	size_t padding = rbuf->padding[read_subbuf];
	size_t nonpad_end = read_subbuf * subbuf_size + subbuf_size - padding;
	if (read_start >= nonpad_end)
		return (ssize_t)((read_subbuf + 1) * subbuf_size - read_start);

	if (len > subbuf_size - read_start % subbuf_size)
		len = subbuf_size - read_start % subbuf_size;
	page *pages[PIPE_BUFFERS];
	partial_page partial[PIPE_BUFFERS];
	splice_pipe_desc spd = {
		.pages = pages,
		.partial = partial,
		.nr_pages = 0,
		.flags = flags,
		.ops = &relay_pipe_buf_ops,
		.spd_release = relay_page_release,
	};
	unsigned int buf_pages = rbuf->page_count;
	unsigned int pidx = (unsigned int)(read_start / PAGE_SIZE) % buf_pages;
	unsigned int poff = (unsigned int)(read_start & ~PAGE_MASK);
	unsigned int nr_pages = buf_pages < PIPE_BUFFERS ? buf_pages : PIPE_BUFFERS;
	size_t total_len = 0;
	bool data_end = false;
	while ((unsigned)spd.nr_pages < nr_pages && len) {
		size_t cur_pos = read_start + total_len;
		size_t this_len = len < PAGE_SIZE - poff ? len : PAGE_SIZE - poff;
		size_t this_end = cur_pos + this_len;
		size_t priv = this_len;
		if (this_end >= nonpad_end) {
			this_len = nonpad_end - cur_pos;
			priv = this_len + padding;
			data_end = true;
		}
		pages[spd.nr_pages] = rbuf->page_array[pidx];
		partial[spd.nr_pages] = {.offset = poff, .len = (unsigned)this_len, .private_ = priv};
		kref_get(&rbuf->kref);
		spd.nr_pages++;
		len -= this_len;
		total_len += this_len;
		poff = 0;
		pidx = (pidx + 1) % buf_pages;
		if (data_end)
			break;
	}
	if (!spd.nr_pages)
		return 0;
	ssize_t ret = *nonpad_ret = splice_to_pipe(pipe, &spd);
	if (ret < 0 || (size_t)ret < total_len)
		return ret;
	if (read_start + (size_t)ret == nonpad_end)
		ret += (ssize_t)padding;
	return ret;
}

ssize_t relay_file_splice_read(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len,
			       unsigned int flags)
{
	ssize_t ret = 0;
	ssize_t spliced = 0;
	while (len && !spliced) {
		ssize_t nonpad_ret = 0;
		ret = subbuf_splice_actor(in, ppos, pipe, len, flags, &nonpad_ret);
		if (ret < 0)
			break;
		if (!ret) {
			if (flags & SPLICE_F_NONBLOCK)
				ret = -EAGAIN;
			break;
		}
		*ppos += ret;
		len = (size_t)ret > len ? 0 : len - (size_t)ret;
		spliced += nonpad_ret;
	}
	return spliced ? spliced : ret;
}

}  // namespace

extern "C" {

const file_operations relay_file_operations = {
	.llseek = no_llseek,
	.read = relay_file_read,
	.poll = relay_file_poll,
	.mmap = relay_file_mmap,
	.open = relay_file_open,
	.release = relay_file_release,
	.splice_read = relay_file_splice_read,
};
EXPORT_SYMBOL(relay_file_operations);

}  // extern "C"
