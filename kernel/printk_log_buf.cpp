// "log_buf_len=": a larger kernel log ring taken from boot memory, with what the built-in
// ring holds so far moved into it.
#include "printk_internal.h"

#include <quorv/bootmem.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/syslog.h>

// Where a larger ring goes: cache-line aligned, above the DMA zone.
#define LOG_BUF_ALIGN 64
#define LOG_BUF_GOAL 0x1000000

namespace {

unsigned long long roundup_pow_of_two_ull(unsigned long long v)
{
	unsigned long long r = 1;
	while (r < v)
		r <<= 1;
	return r;
}

}  // namespace

extern "C" int __init log_buf_len_setup(char *str)
{
	unsigned long long size = memparse(str, &str);
	if (size)
		size = roundup_pow_of_two_ull(size);
	// A ring is indexed with unsigned positions: at most half their range.
	if (size <= log_buf_len || size > 0x80000000ULL)
		return 1;

	char *new_log_buf = (char *)__alloc_bootmem_nopanic((unsigned long)size, LOG_BUF_ALIGN, LOG_BUF_GOAL);
	if (!new_log_buf) {
		printk(KERN_WARNING "log_buf_len: allocation failed\n");
		return 1;
	}

	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	unsigned old_mask = log_buf_len - 1;
	unsigned offset = min(con_start, log_start);
	unsigned dest = 0;
	for (unsigned pos = offset; pos != log_end; pos++)
		new_log_buf[dest++] = log_buf[pos & old_mask];
	log_start -= offset;
	con_start -= offset;
	log_end -= offset;
	log_buf = new_log_buf;
	log_buf_len = (unsigned)size;
	ve0_log_setup();
	spin_unlock_irqrestore(&logbuf_lock, flags);

	printk(KERN_NOTICE "log_buf_len: %d\n", log_buf_len);
	return 1;
}

__setup("log_buf_len=", log_buf_len_setup);
