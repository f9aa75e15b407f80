// Relay channels: bulk data from the kernel to user space through per-CPU buffers of fixed-size
// sub-buffers, each buffer a file that user space reads, polls, maps or splices.
#pragma once

#include <quorv/kref.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/smp.h>
#include <quorv/timer.h>
#include <quorv/types.h>
#include <quorv/wait.h>

struct dentry;
struct file;
struct file_operations;
struct page;
struct rchan;

#define RELAYFS_CHANNEL_VERSION 7
// The longest base name of a channel's files.
#define RELAY_BASE_NAME_MAX 255

extern "C" {

// One CPU's buffer (or the one buffer of a global channel).
struct rchan_buf {
	void *start;  // alloc_size bytes, virtually contiguous
	void *data;  // the current sub-buffer
	size_t offset;  // bytes used in it; subbuf_size + 1 while stopped
	size_t subbufs_produced;  // running counts, never wrapped
	size_t subbufs_consumed;
	rchan *chan;
	wait_queue_head_t read_wait;
	timer_list timer;  // wakes readers a tick after a switch
	dentry *dentry;
	kref kref;  // the buffer and each open file or spliced fragment
	page **page_array;
	unsigned int page_count;
	unsigned int finalized;
	size_t *padding;  // per sub-buffer, bytes left unused at its end
	size_t prev_padding;
	size_t bytes_consumed;  // of the current read sub-buffer
	size_t early_bytes;  // produced before the file existed
	unsigned int cpu;
};

struct rchan_callbacks {
	// A switch to sub-buffer SUBBUF from PREV_SUBBUF (null at a reset): 1 to go on, 0 to stop
	// the buffer until a reader or a reset frees space.
	int (*subbuf_start)(rchan_buf *buf, void *subbuf, void *prev_subbuf, size_t prev_padding);
	void (*buf_mapped)(rchan_buf *buf, file *filp);
	void (*buf_unmapped)(rchan_buf *buf, file *filp);
	// The buffer's file, or null; setting *IS_GLOBAL makes one buffer serve every CPU.
	dentry *(*create_buf_file)(const char *filename, dentry *parent, int mode, rchan_buf *buf,
				   int *is_global);
	int (*remove_buf_file)(dentry *dentry);
};

struct rchan {
	u32 version;
	size_t subbuf_size;
	size_t n_subbufs;
	size_t alloc_size;  // subbuf_size * n_subbufs in whole pages
	rchan_callbacks *cb;
	kref kref;  // the channel and each buffer
	void *private_data;
	size_t last_toobig;  // the last record larger than a sub-buffer
	rchan_buf *buf[NR_CPUS];
	int is_global;
	list_head list;  // in relay_channels
	dentry *parent;
	int has_base_filename;
	char base_filename[RELAY_BASE_NAME_MAX];
};

rchan *relay_open(const char *base_filename, dentry *parent, size_t subbuf_size, size_t n_subbufs,
		  rchan_callbacks *cb, void *private_data);
int relay_late_setup_files(rchan *chan, const char *base_filename, dentry *parent);
void relay_close(rchan *chan);
void relay_flush(rchan *chan);
void relay_reset(rchan *chan);
void relay_subbufs_consumed(rchan *chan, unsigned int cpu, size_t consumed);
// Ends the current sub-buffer and starts the next: LENGTH when a record of that size now fits,
// 0 when it cannot be stored.
size_t relay_switch_subbuf(rchan_buf *buf, size_t length);
int relay_buf_full(rchan_buf *buf);
// Drops a reference to the buffer: the last removes its file and frees it.
void relay_buf_put(rchan_buf *buf);
int relay_hotcpu_callback(notifier_block *nb, unsigned long action, void *hcpu);
int relay_init(void);

extern const file_operations relay_file_operations;

// Space for LENGTH bytes in this CPU's buffer, or null. The caller keeps preemption (and, when
// it traces from interrupts, interrupts) off until it has written the record.
inline void *relay_reserve(rchan *chan, size_t length)
{
	rchan_buf *buf = chan->buf[smp_processor_id()];
	if (unlikely(buf->offset + length > buf->chan->subbuf_size)) {
		length = relay_switch_subbuf(buf, length);
		if (!length)
			return nullptr;
	}
	void *reserved = (char *)buf->data + buf->offset;
	buf->offset += length;
	return reserved;
}

}  // extern "C"
