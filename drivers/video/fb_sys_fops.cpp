// Read and write for framebuffers kept in system memory: plain copies, with the same limits
// as the device-memory form.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fb.h>
#include <quorv/uaccess.h>

extern "C" {

// Copies between a user buffer and framebuffer memory at a file position, cutting the count to the
// screen's end and moving the position only when the copy succeeds.
ssize_t fb_sys_read(fb_info *info, char __user *buf, size_t count, loff_t *ppos)
{
	if (info->state != FBINFO_STATE_RUNNING)
		return -EPERM;
	unsigned long p = (unsigned long)*ppos;
	unsigned long total_size = info->screen_size ? info->screen_size : info->fix.smem_len;
	if (*ppos < 0 || p >= total_size)
		return 0;
	// Cut before the sum below, so that count + p cannot wrap.
	if (count >= total_size)
		count = total_size;
	if (count + p > total_size)
		count = total_size - p;
	if (info->fbops->fb_sync)
		info->fbops->fb_sync(info);
	if (copy_to_user(buf, info->screen_base + p, count))
		return -EFAULT;
	*ppos += (loff_t)count;
	return (ssize_t)count;
}
EXPORT_SYMBOL(fb_sys_read);

ssize_t fb_sys_write(fb_info *info, const char __user *buf, size_t count, loff_t *ppos)
{
	if (info->state != FBINFO_STATE_RUNNING)
		return -EPERM;
	unsigned long p = (unsigned long)*ppos;
	unsigned long total_size = info->screen_size ? info->screen_size : info->fix.smem_len;
	if (*ppos < 0 || p > total_size)
		return -EFBIG;
	int err = 0;
	if (count > total_size) {
		err = -EFBIG;
		count = total_size;
	}
	// An error set here does not stop the copy: the part that fits is written, but the caller gets
	// the error and the position stays. With 100 bytes in all, 20 at position 90 writes 10 and
	// returns -ENOSPC.
	if (count + p > total_size) {
		if (!err)
			err = -ENOSPC;
		count = total_size - p;
	}
	if (info->fbops->fb_sync)
		info->fbops->fb_sync(info);
	if (copy_from_user(info->screen_base + p, buf, count))
		err = -EFAULT;
	if (err)
		return err;
	*ppos += (loff_t)count;
	return (ssize_t)count;
}
EXPORT_SYMBOL(fb_sys_write);
}
