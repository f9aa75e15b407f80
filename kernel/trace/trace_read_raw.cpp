// The raw pages of one CPU ("trace_pipe_raw"): read through a spare page, or spliced into a
// pipe a whole page at a time.
#include "trace.h"

#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs_file.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/slab.h>
#include <quorv/splice.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

struct ftrace_buffer_info {
	trace_array *tr;
	void *spare;
	int cpu;
	unsigned read;
};

int tracing_buffers_open(inode *inode, file *filp)
{
	if (tracing_disabled)
		return -ENODEV;
	auto *info = (ftrace_buffer_info *)kzalloc(sizeof(ftrace_buffer_info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	info->tr = &global_trace;
	info->cpu = (int)(long)inode->i_private;
	info->read = ~0u;
	filp->private_data = info;
	return nonseekable_open(inode, filp);
}

ssize_t tracing_buffers_read(file *filp, char __user *ubuf, size_t count, loff_t *ppos)
{
	auto *info = (ftrace_buffer_info *)filp->private_data;
	if (!count)
		return 0;
	if (!info->spare)
		info->spare = ring_buffer_alloc_read_page(info->tr->buffer);
	if (!info->spare)
		return -ENOMEM;
	if (info->read >= PAGE_SIZE) {
		info->read = 0;
		int ret = ring_buffer_read_page(info->tr->buffer, &info->spare, count, info->cpu, 0);
		if (ret < 0) {
			info->read = ~0u;
			return 0;
		}
		size_t used = ring_buffer_page_len(info->spare);
		if (used < PAGE_SIZE)
			memset((char *)info->spare + used, 0, PAGE_SIZE - used);
	}
	size_t size = PAGE_SIZE - info->read;
	if (size > count)
		size = count;
	size_t left = copy_to_user(ubuf, (char *)info->spare + info->read, size);
	if (left == size)
		return -EFAULT;
	size -= left;
	*ppos += (loff_t)size;
	info->read += (unsigned)size;
	return (ssize_t)size;
}

int tracing_buffers_release(inode *, file *filp)
{
	auto *info = (ftrace_buffer_info *)filp->private_data;
	if (info->spare)
		ring_buffer_free_read_page(info->tr->buffer, info->spare);
	kfree(info);
	return 0;
}

// Reads one full page of the CPU's records into a fresh page for a pipe; null when none is
// ready. The ring buffer's pages come from the object allocator, so the pipe gets a copy.
page *take_full_page(ftrace_buffer_info *info, size_t len)
{
	if (!info->spare)
		info->spare = ring_buffer_alloc_read_page(info->tr->buffer);
	if (!info->spare)
		return nullptr;
	page *pg = alloc_page(GFP_KERNEL);
	if (!pg)
		return nullptr;
	if (ring_buffer_read_page(info->tr->buffer, &info->spare, len, info->cpu, 1) < 0) {
		__free_page(pg);
		return nullptr;
	}
	size_t used = ring_buffer_page_len(info->spare);
	void *to = page_address(pg);
	memcpy(to, info->spare, used);
	if (used < PAGE_SIZE)
		memset((char *)to + used, 0, PAGE_SIZE - used);
	return pg;
}

bool warned_position, warned_length;

void warn_once(bool *warned, const char *text)
{
	if (*warned)
		return;
	*warned = true;
	printk(KERN_WARNING "%s", text);
}

ssize_t tracing_buffers_splice_read(file *filp, loff_t *ppos, pipe_inode_info *pipe, size_t len,
				    unsigned int flags)
{
	auto *info = (ftrace_buffer_info *)filp->private_data;
	if (*ppos & (PAGE_SIZE - 1)) {
		warn_once(&warned_position, "Ftrace: previous read must page-align\n");
		return -EINVAL;
	}
	if (len & (PAGE_SIZE - 1)) {
		warn_once(&warned_length, "Ftrace: splice_read should page-align\n");
		if (len < PAGE_SIZE)
			return -EINVAL;
		len &= PAGE_MASK;
	}
	page *pages[PIPE_BUFFERS];
	partial_page partial[PIPE_BUFFERS];
	splice_pipe_desc spd = {
		.pages = pages,
		.partial = partial,
		.nr_pages = 0,
		.flags = flags,
		.ops = &default_pipe_buf_ops,
		.spd_release = spd_release_page,
	};
	ring_buffer *buffer = info->tr->buffer;
	for (int i = 0; i < PIPE_BUFFERS && len && ring_buffer_entries_cpu(buffer, info->cpu); i++) {
		page *pg = take_full_page(info, len);
		if (!pg)
			break;
		pages[i] = pg;
		partial[i] = {.offset = 0, .len = PAGE_SIZE, .private_ = 0};
		spd.nr_pages++;
		*ppos += PAGE_SIZE;
		len -= PAGE_SIZE;
	}
	if (!spd.nr_pages)
		return (flags & SPLICE_F_NONBLOCK) ? -EAGAIN : 0;
	return splice_to_pipe(pipe, &spd);
}

}  // namespace

extern "C" {

const file_operations tracing_buffers_fops = {
	.read = tracing_buffers_read,
	.open = tracing_buffers_open,
	.release = tracing_buffers_release,
	.splice_read = tracing_buffers_splice_read,
};

}  // extern "C"
