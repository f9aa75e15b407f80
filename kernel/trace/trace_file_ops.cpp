// What the tracing files' operations share: opening, and reading numbers and switches.
#include "trace.h"

#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/libfs.h>
#include <quorv/uaccess.h>

extern "C" {

// Opens are refused once tracing_disabled is set; otherwise i_private travels on as private_data,
// where the option files' handlers read it.
int tracing_open_generic(inode *inode, file *filp)
{
	if (tracing_disabled)
		return -ENODEV;
	filp->private_data = inode->i_private;
	return 0;
}

ssize_t tracing_read_number(const char __user *ubuf, size_t cnt, unsigned long *val)
{
	char buf[64];
	// One byte is kept for the terminator, so at most 63 bytes are accepted.
	if (cnt >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	int ret = strict_strtoul(buf, 10, val);
	return ret < 0 ? ret : 0;
}

ssize_t tracing_read_switch(const char __user *ubuf, size_t cnt, unsigned long *val)
{
	ssize_t ret = tracing_read_number(ubuf, cnt, val);
	if (ret < 0)
		return ret;
	// 2 parses as a number but is refused here, so success means 0 or 1.
	return *val > 1 ? -EINVAL : 0;
}

ssize_t tracing_switch_read(char __user *ubuf, size_t cnt, loff_t *ppos, bool on)
{
	return simple_read_from_buffer(ubuf, cnt, ppos, on ? "1\n" : "0\n", 2);
}

}  // extern "C"
