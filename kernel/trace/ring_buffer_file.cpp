// The "tracing_on" file: the global recording switch as text.
#include "trace.h"

#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/libfs.h>
#include <quorv/ring_buffer.h>
#include <quorv/sprintf.h>
#include <quorv/uaccess.h>

namespace {

// One atomic load feeds both tests, so the text describes a single moment. The permanent flag is
// checked first and hides the on bit.
ssize_t rb_simple_read(file *, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	int flags = __atomic_load_n(&ring_buffer_flags, __ATOMIC_SEQ_CST);
	int r;
	if (flags & RB_BUFFERS_DISABLED)
		r = sprintf(buf, "permanently disabled\n");
	else
		r = sprintf(buf, "%d\n", flags & RB_BUFFERS_ON);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, (size_t)r);
}

ssize_t rb_simple_write(file *, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	// At most 63 bytes are taken, which leaves room in buf for the terminator that strict_strtoul
	// needs.
	if (cnt >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	unsigned long val;
	int ret = strict_strtoul(buf, 10, &val);
	if (ret < 0)
		return ret;
	// Any nonzero number switches recording on. Just the on bit changes, so writing 1 after a
	// permanent stop leaves the file reading "permanently disabled".
	if (val)
		__atomic_or_fetch(&ring_buffer_flags, RB_BUFFERS_ON, __ATOMIC_SEQ_CST);
	else
		__atomic_and_fetch(&ring_buffer_flags, ~RB_BUFFERS_ON, __ATOMIC_SEQ_CST);
	(*ppos)++;
	return (ssize_t)cnt;
}

const file_operations rb_simple_fops = {
	.read = rb_simple_read,
	.write = rb_simple_write,
};

}  // namespace

extern "C" {

// The flags word is passed as the file's data, but both handlers use the global directly.
int rb_init_debugfs(void)
{
	dentry *d_tracer = tracing_init_dentry();
	trace_create_file("tracing_on", 0644, d_tracer, &ring_buffer_flags, &rb_simple_fops);
	return 0;
}
// After debugfs itself.
fs_initcall(rb_init_debugfs);

}  // extern "C"
