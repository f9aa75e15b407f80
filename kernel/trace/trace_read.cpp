// The reading files: the snapshot ("trace"), the consuming stream ("trace_pipe"), the raw
// pages and statistics of one CPU, and the per-CPU directories.
#include "trace.h"

#include <quorv/debugfs.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/gfp.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/libfs.h>
#include <quorv/mm.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/splice.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>

namespace {

constexpr long TRACE_PIPE_ALL_CPU = -1;

DEFINE_MUTEX(consumer_lock);
cpumask_t tracing_reader_cpumask;

long file_cpu(inode *inode) { return (long)inode->i_private; }

// Copies the current tracer, so that a reader sees one tracer for its whole read.
bool refresh_tracer(trace_iterator *iter)
{
	if (iter->trace && current_trace && iter->trace->name != current_trace->name)
		*iter->trace = *current_trace;
	return true;
}

trace_iterator *alloc_iter(long cpu_file)
{
	auto *iter = (trace_iterator *)kzalloc(sizeof(trace_iterator), GFP_KERNEL);
	if (!iter)
		return nullptr;
	iter->trace = (tracer *)kzalloc(sizeof(tracer), GFP_KERNEL);
	if (!iter->trace) {
		kfree(iter);
		return nullptr;
	}
	mutex_lock(&trace_types_lock);
	*iter->trace = *current_trace;
	mutex_unlock(&trace_types_lock);
	iter->tr = &global_trace;
	iter->cpu_file = (int)cpu_file;
	iter->pos = -1;
	mutex_init(&iter->mutex_);
	if (trace_flags & TRACE_ITER_LATENCY_FMT)
		iter->iter_flags |= TRACE_FILE_LAT_FMT;
	return iter;
}

void free_iter(trace_iterator *iter)
{
	kfree(iter->trace);
	kfree(iter);
}

// Steps each CPU's snapshot past the records older than the last reset.
void tracing_iter_reset(trace_iterator *iter, int cpu)
{
	trace_array *tr = iter->tr;
	trace_array_cpu *data = tr->data[cpu];
	if (data)
		data->skipped_entries = 0;
	if (!iter->buffer_iter[cpu])
		return;
	ring_buffer_iter_reset(iter->buffer_iter[cpu]);
	u64 ts;
	unsigned long skipped = 0;
	while (ring_buffer_iter_peek(iter->buffer_iter[cpu], &ts)) {
		if (ts >= tr->time_start)
			break;
		skipped++;
		ring_buffer_read(iter->buffer_iter[cpu], nullptr);
	}
	if (data)
		data->skipped_entries = skipped;
}

void reset_all(trace_iterator *iter)
{
	int cpu;
	for_each_cpu (cpu, &tracing_buffer_mask)
		if (iter->cpu_file < 0 || iter->cpu_file == cpu)
			tracing_iter_reset(iter, cpu);
}

void *s_next(seq_file *m, void *v, loff_t *pos)
{
	auto *iter = (trace_iterator *)m->private_;
	// Position i + 1 shows record i; a snapshot cannot step back.
	long i = (long)(*pos)++;
	if (iter->idx > i)
		return nullptr;
	void *ent = nullptr;
	if (iter->idx < 0)
		ent = trace_find_next_entry_inc(iter);
	else
		ent = iter;
	while (ent && iter->idx < i)
		ent = trace_find_next_entry_inc(iter);
	iter->pos = *pos;
	return ent;
}

void *s_start(seq_file *m, loff_t *pos)
{
	auto *iter = (trace_iterator *)m->private_;
	mutex_lock(&trace_types_lock);
	refresh_tracer(iter);
	mutex_unlock(&trace_types_lock);
	__atomic_add_fetch(&trace_record_cmdline_disabled, 1, __ATOMIC_SEQ_CST);
	void *p = nullptr;
	if (*pos != iter->pos) {
		iter->ent = nullptr;
		iter->cpu = 0;
		iter->idx = -1;
		reset_all(iter);
		p = iter;
		for (loff_t l = 0; p && l < *pos; p = s_next(m, p, &l)) {
		}
	} else {
		loff_t l = *pos - 1;
		p = s_next(m, p, &l);
	}
	trace_event_read_lock();
	return p;
}

void s_stop(seq_file *, void *)
{
	__atomic_sub_fetch(&trace_record_cmdline_disabled, 1, __ATOMIC_SEQ_CST);
	trace_event_read_unlock();
}

int s_show(seq_file *m, void *v)
{
	auto *iter = (trace_iterator *)v;
	if (!iter->ent) {
		if (iter->tr) {
			seq_printf(m, "# tracer: %s\n", iter->trace->name);
			seq_puts(m, "#\n");
		}
		if (iter->trace && iter->trace->print_header)
			iter->trace->print_header(m);
		else
			trace_default_header(m, iter);
		return 0;
	}
	print_trace_line(iter);
	trace_print_seq(m, &iter->seq);
	return 0;
}

const seq_operations tracer_seq_ops = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

int tracing_open(inode *inode, file *filp)
{
	if (tracing_disabled)
		return -ENODEV;
	long cpu_file = file_cpu(inode);
	// Opening for writing with truncation empties the buffer(s).
	if ((filp->f_mode & FMODE_WRITE) && (filp->f_flags & O_TRUNC)) {
		if (cpu_file == TRACE_PIPE_ALL_CPU)
			tracing_reset_online_cpus(&global_trace);
		else
			tracing_reset(&global_trace, (int)cpu_file);
	}
	if (!(filp->f_mode & FMODE_READ))
		return 0;
	trace_iterator *iter = alloc_iter(cpu_file);
	if (!iter)
		return -ENOMEM;
	mutex_lock(&trace_types_lock);
	if (iter->trace->open)
		iter->trace->open(iter);
	if (global_trace.buffer && ring_buffer_overruns(global_trace.buffer))
		iter->iter_flags |= TRACE_FILE_ANNOTATE;
	// Recording pauses while the snapshot is open.
	tracing_stop();
	int cpu;
	for_each_cpu (cpu, &tracing_buffer_mask) {
		if (cpu_file != TRACE_PIPE_ALL_CPU && cpu_file != cpu)
			continue;
		iter->buffer_iter[cpu] = ring_buffer_read_start(global_trace.buffer, cpu);
		tracing_iter_reset(iter, cpu);
	}
	mutex_unlock(&trace_types_lock);
	int ret = seq_open(filp, &tracer_seq_ops);
	if (ret) {
		for (ring_buffer_iter *bi : iter->buffer_iter)
			if (bi)
				ring_buffer_read_finish(bi);
		tracing_start();
		free_iter(iter);
		return ret;
	}
	((seq_file *)filp->private_data)->private_ = iter;
	return 0;
}

int tracing_release(inode *inode, file *filp)
{
	if (!(filp->f_mode & FMODE_READ))
		return 0;
	auto *m = (seq_file *)filp->private_data;
	auto *iter = (trace_iterator *)m->private_;
	mutex_lock(&trace_types_lock);
	for (ring_buffer_iter *bi : iter->buffer_iter)
		if (bi)
			ring_buffer_read_finish(bi);
	if (iter->trace && iter->trace->close)
		iter->trace->close(iter);
	tracing_start();
	mutex_unlock(&trace_types_lock);
	seq_release(inode, filp);
	free_iter(iter);
	return 0;
}

ssize_t tracing_write_stub(file *, const char __user *, size_t count, loff_t *)
{
	return (ssize_t)count;
}

loff_t tracing_seek(file *filp, loff_t offset, int origin)
{
	if (filp->f_mode & FMODE_READ)
		return seq_lseek(filp, offset, origin);
	return 0;
}

const file_operations tracing_fops = {
	.llseek = tracing_seek,
	.read = seq_read,
	.write = tracing_write_stub,
	.open = tracing_open,
	.release = tracing_release,
};

// --- the consuming stream ---

int tracing_open_pipe(inode *inode, file *filp)
{
	if (tracing_disabled)
		return -ENODEV;
	long cpu_file = file_cpu(inode);
	mutex_lock(&consumer_lock);
	int ret = 0;
	if (cpu_file == TRACE_PIPE_ALL_CPU) {
		if (!cpumask_empty(&tracing_reader_cpumask))
			ret = -EBUSY;
		else
			cpumask_setall(&tracing_reader_cpumask);
	} else {
		if (cpumask_test_cpu((unsigned)cpu_file, &tracing_reader_cpumask))
			ret = -EBUSY;
		else
			cpumask_set_cpu((unsigned)cpu_file, &tracing_reader_cpumask);
	}
	mutex_unlock(&consumer_lock);
	if (ret)
		return ret;
	trace_iterator *iter = alloc_iter(cpu_file);
	if (!iter) {
		mutex_lock(&consumer_lock);
		if (cpu_file == TRACE_PIPE_ALL_CPU)
			cpumask_clear(&tracing_reader_cpumask);
		else
			cpumask_clear_cpu((unsigned)cpu_file, &tracing_reader_cpumask);
		mutex_unlock(&consumer_lock);
		return -ENOMEM;
	}
	memset(iter->started, 0xff, sizeof(iter->started));
	iter->pos = 0;
	filp->private_data = iter;
	mutex_lock(&trace_types_lock);
	if (iter->trace->pipe_open)
		iter->trace->pipe_open(iter);
	mutex_unlock(&trace_types_lock);
	return 0;
}

int tracing_release_pipe(inode *, file *filp)
{
	auto *iter = (trace_iterator *)filp->private_data;
	mutex_lock(&consumer_lock);
	if (iter->cpu_file == TRACE_PIPE_ALL_CPU)
		cpumask_clear(&tracing_reader_cpumask);
	else
		cpumask_clear_cpu((unsigned)iter->cpu_file, &tracing_reader_cpumask);
	mutex_unlock(&consumer_lock);
	free_iter(iter);
	return 0;
}

unsigned int tracing_poll_pipe(file *filp, poll_table *poll_table)
{
	auto *iter = (trace_iterator *)filp->private_data;
	if (trace_flags & TRACE_ITER_BLOCK)
		return POLLIN | POLLRDNORM;
	if (!trace_empty(iter))
		return POLLIN | POLLRDNORM;
	poll_wait(filp, &trace_wait, poll_table);
	if (!trace_empty(iter))
		return POLLIN | POLLRDNORM;
	return 0;
}

// Waits for records; 1 when there are some, 0 at end of file, or an error.
int tracing_wait_pipe(file *filp)
{
	auto *iter = (trace_iterator *)filp->private_data;
	while (trace_empty(iter)) {
		if (filp->f_flags & O_NONBLOCK)
			return -EAGAIN;
		mutex_unlock(&iter->mutex_);
		iter->trace->wait_pipe(iter);
		mutex_lock(&iter->mutex_);
		if (signal_pending(current))
			return -EINTR;
		// Something was read and tracing is off: that is all there will be.
		if (!tracer_enabled && iter->pos)
			break;
	}
	return 1;
}

ssize_t tracing_read_pipe(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	auto *iter = (trace_iterator *)filp->private_data;
	ssize_t sret = trace_seq_to_user(&iter->seq, ubuf, cnt);
	if (sret != -EBUSY)
		return sret;
	trace_seq_init(&iter->seq);
	mutex_lock(&trace_types_lock);
	refresh_tracer(iter);
	mutex_unlock(&trace_types_lock);
	mutex_lock(&iter->mutex_);
	if (iter->trace->read) {
		sret = iter->trace->read(iter, filp, ubuf, cnt, ppos);
		if (sret)
			goto out;
	}
waitagain:
	sret = tracing_wait_pipe(filp);
	if (sret <= 0)
		goto out;
	if (trace_empty(iter)) {
		sret = 0;
		goto out;
	}
	if (cnt >= TRACE_SEQ_MAX)
		cnt = TRACE_SEQ_MAX - 1;
	iter->ent = nullptr;
	iter->cpu = 0;
	iter->ts = 0;
	iter->idx = 0;
	iter->pos = -1;
	trace_event_read_lock();
	while (trace_find_next_entry_inc(iter)) {
		unsigned old_len = iter->seq.len;
		print_line_t ret = print_trace_line(iter);
		if (ret == TRACE_TYPE_PARTIAL_LINE) {
			// Taken back: printed again by the next read.
			iter->seq.len = old_len;
			break;
		}
		if (ret != TRACE_TYPE_NO_CONSUME)
			trace_consume(iter);
		if (iter->seq.len >= cnt)
			break;
	}
	trace_event_read_unlock();
	sret = trace_seq_to_user(&iter->seq, ubuf, cnt);
	if (iter->seq.readpos >= iter->seq.len)
		trace_seq_init(&iter->seq);
	if (sret == -EBUSY)
		goto waitagain;
out:
	mutex_unlock(&iter->mutex_);
	return sret;
}

// Prints records after the iterator's text while it stays within BUDGET bytes; false when the
// splice ends with this page (a line that does not fit, or no records left).
bool tracing_fill_pipe_page(trace_iterator *iter, size_t budget)
{
	for (;;) {
		unsigned old_len = iter->seq.len;
		print_line_t ret = print_trace_line(iter);
		if (iter->seq.len > budget) {
			iter->seq.len = old_len;
			return false;
		}
		if (ret == TRACE_TYPE_PARTIAL_LINE) {
			// Printed again on the next page; a line no page holds ends the splice.
			iter->seq.len = old_len;
			return old_len != 0;
		}
		if (ret != TRACE_TYPE_NO_CONSUME)
			trace_consume(iter);
		if (!trace_find_next_entry_inc(iter)) {
			iter->ent = nullptr;
			return false;
		}
	}
}

// Fills up to PIPE_BUFFERS fresh pages with text, at most LEN bytes in all: first what a read
// left unread, then new lines. Returns the number of pages.
int tracing_fill_pipe_pages(trace_iterator *iter, size_t len, bool more, page **pages,
			    partial_page *partial)
{
	int nr = 0;
	while (nr < PIPE_BUFFERS && len) {
		trace_seq *s = &iter->seq;
		if (s->readpos >= s->len) {
			trace_seq_init(s);
			if (!more)
				break;
			more = tracing_fill_pipe_page(iter, len);
			if (!s->len)
				break;
		}
		page *pg = alloc_page(GFP_KERNEL);
		if (!pg)
			break;
		size_t take = min_t(size_t, s->len - s->readpos, len);
		memcpy(page_address(pg), s->buffer + s->readpos, take);
		s->readpos += (unsigned)take;
		pages[nr] = pg;
		partial[nr] = {.offset = 0, .len = (unsigned)take, .private_ = 0};
		nr++;
		len -= take;
	}
	if (iter->seq.readpos >= iter->seq.len)
		trace_seq_init(&iter->seq);
	return nr;
}

ssize_t tracing_splice_read_pipe(file *filp, loff_t *ppos, pipe_inode_info *pipe, size_t len,
				 unsigned int flags)
{
	auto *iter = (trace_iterator *)filp->private_data;
	mutex_lock(&trace_types_lock);
	refresh_tracer(iter);
	mutex_unlock(&trace_types_lock);
	if (iter->trace->splice_read) {
		ssize_t ret = iter->trace->splice_read(iter, filp, ppos, pipe, len, flags);
		if (ret)
			return ret;
	}
	page *pages[PIPE_BUFFERS];
	partial_page partial[PIPE_BUFFERS];
	mutex_lock(&iter->mutex_);
	bool pending = iter->seq.readpos < iter->seq.len;
	if (!pending) {
		int waited = tracing_wait_pipe(filp);
		if (waited <= 0) {
			mutex_unlock(&iter->mutex_);
			return waited;
		}
	}
	iter->ent = nullptr;
	iter->cpu = 0;
	iter->ts = 0;
	iter->idx = 0;
	iter->pos = -1;
	trace_event_read_lock();
	bool more = trace_find_next_entry_inc(iter) != nullptr;
	int nr = 0;
	if (more || pending)
		nr = tracing_fill_pipe_pages(iter, len, more, pages, partial);
	trace_event_read_unlock();
	mutex_unlock(&iter->mutex_);
	if (!more && !pending)
		return -EFAULT;
	if (!nr)
		return 0;
	splice_pipe_desc spd = {
		.pages = pages,
		.partial = partial,
		.nr_pages = nr,
		.flags = flags,
		.ops = &default_pipe_buf_ops,
		.spd_release = spd_release_page,
	};
	return splice_to_pipe(pipe, &spd);
}

const file_operations tracing_pipe_fops = {
	.read = tracing_read_pipe,
	.poll = tracing_poll_pipe,
	.open = tracing_open_pipe,
	.release = tracing_release_pipe,
	.splice_read = tracing_splice_read_pipe,
};

ssize_t tracing_stats_read(file *filp, char __user *ubuf, size_t count, loff_t *ppos)
{
	int cpu = (int)(long)filp->private_data;
	ring_buffer *buffer = global_trace.buffer;
	char buf[128];
	int len = scnprintf(buf, sizeof(buf), "entries: %ld\noverrun: %ld\ncommit overrun: %ld\n",
			    (long)ring_buffer_entries_cpu(buffer, cpu),
			    (long)ring_buffer_overrun_cpu(buffer, cpu),
			    (long)ring_buffer_commit_overrun_cpu(buffer, cpu));
	return simple_read_from_buffer(ubuf, count, ppos, buf, (size_t)len);
}

const file_operations tracing_stats_fops = {
	.read = tracing_stats_read,
	.open = tracing_open_generic,
};

dentry *tracing_dentry_percpu(void)
{
	static dentry *d_percpu;
	static bool warned;
	if (d_percpu)
		return d_percpu;
	dentry *d_tracer = tracing_init_dentry();
	if (!d_tracer)
		return nullptr;
	d_percpu = debugfs_create_dir("per_cpu", d_tracer);
	if (!d_percpu && !warned) {
		warned = true;
		printk(KERN_WARNING "Could not create debugfs directory 'per_cpu'\n");
	}
	return d_percpu;
}

void tracing_init_debugfs_percpu(long cpu)
{
	dentry *d_percpu = tracing_dentry_percpu();
	if (!d_percpu || cpu >= 1000)
		return;
	char cpu_dir[30];
	snprintf(cpu_dir, sizeof(cpu_dir), "cpu%ld", cpu);
	dentry *d_cpu = debugfs_create_dir(cpu_dir, d_percpu);
	if (!d_cpu) {
		printk(KERN_WARNING "Could not create debugfs '%s' entry\n", cpu_dir);
		return;
	}
	void *data = (void *)cpu;
	trace_create_file("trace_pipe", 0444, d_cpu, data, &tracing_pipe_fops);
	trace_create_file("trace", 0644, d_cpu, data, &tracing_fops);
	trace_create_file("trace_pipe_raw", 0444, d_cpu, data, &tracing_buffers_fops);
	trace_create_file("stats", 0444, d_cpu, data, &tracing_stats_fops);
}

}  // namespace

extern "C" {

void poll_wait_pipe(trace_iterator *)
{
	schedule_timeout_interruptible(HZ / 10);
}

// "trace", "trace_pipe" and the per-CPU files.
void tracer_init_read_files(dentry *d_tracer)
{
	trace_create_file("trace", 0644, d_tracer, (void *)TRACE_PIPE_ALL_CPU, &tracing_fops);
	trace_create_file("trace_pipe", 0444, d_tracer, (void *)TRACE_PIPE_ALL_CPU,
			  &tracing_pipe_fops);
	int cpu;
	// Files for every possible CPU: one never brought up reads as empty.
	for_each_cpu (cpu, &tracing_buffer_mask)
		tracing_init_debugfs_percpu(cpu);
}

}  // extern "C"
