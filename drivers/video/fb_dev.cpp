// /dev/fbN: opening a registered framebuffer, reading and writing its memory, mapping it, its
// ioctls; /proc/fb; the "video=" option; and the core's start-up.
#include <quorv/cdev.h>
#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/kmod.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include <asm/pgtable.h>
#include <asm/processor.h>

#include "fb_defio.h"
#include "fb_internal.h"
#include "fb_io.h"

extern "C" {
class_ *fb_class;
}

namespace {

#define FB_MAX_OPTIONS FB_MAX
char *video_options[FB_MAX_OPTIONS];
int ofonly;

unsigned long fb_memory_size(const fb_info *info)
{
	return info->screen_size ? info->screen_size : info->fix.smem_len;
}

ssize_t fb_read(file *file, char __user *buf, size_t count, loff_t *ppos)
{
	fb_info *info = (fb_info *)file->private_data;
	if (!info || !info->screen_base)
		return -ENODEV;
	if (info->state != FBINFO_STATE_RUNNING)
		return -EPERM;
	if (info->fbops->fb_read)
		return info->fbops->fb_read(info, buf, count, ppos);

	unsigned long p = (unsigned long)*ppos;
	unsigned long total_size = fb_memory_size(info);
	if (*ppos < 0 || p >= total_size)
		return 0;
	if (count >= total_size)
		count = total_size;
	if (count + p > total_size)
		count = total_size - p;

	u8 *buffer = (u8 *)kmalloc(min(count, (size_t)PAGE_SIZE), GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;
	const u8 *src = info->screen_base + p;
	if (info->fbops->fb_sync)
		info->fbops->fb_sync(info);

	ssize_t cnt = 0;
	int err = 0;
	while (count) {
		size_t c = min(count, (size_t)PAGE_SIZE);
		u32 *dst = (u32 *)buffer;
		size_t i;
		for (i = c >> 2; i--;) {
			*dst++ = fb_readl(src);
			src += 4;
		}
		u8 *dst8 = (u8 *)dst;
		for (i = c & 3; i--;)
			*dst8++ = fb_readb(src++);
		if (copy_to_user(buf, buffer, c)) {
			err = -EFAULT;
			break;
		}
		*ppos += (loff_t)c;
		buf += c;
		cnt += (ssize_t)c;
		count -= c;
	}
	kfree(buffer);
	return err ? err : cnt;
}

ssize_t fb_write(file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	fb_info *info = (fb_info *)file->private_data;
	if (!info || !info->screen_base)
		return -ENODEV;
	if (info->state != FBINFO_STATE_RUNNING)
		return -EPERM;
	if (info->fbops->fb_write)
		return info->fbops->fb_write(info, buf, count, ppos);

	unsigned long p = (unsigned long)*ppos;
	unsigned long total_size = fb_memory_size(info);
	if (*ppos < 0 || p > total_size)
		return -EFBIG;
	int err = 0;
	if (count > total_size) {
		err = -EFBIG;
		count = total_size;
	}
	if (count + p > total_size) {
		if (!err)
			err = -ENOSPC;
		count = total_size - p;
	}

	u8 *buffer = (u8 *)kmalloc(min(count, (size_t)PAGE_SIZE) ?: 1, GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;
	u8 *dst = info->screen_base + p;
	if (info->fbops->fb_sync)
		info->fbops->fb_sync(info);

	ssize_t cnt = 0;
	while (count) {
		size_t c = min(count, (size_t)PAGE_SIZE);
		if (copy_from_user(buffer, buf, c)) {
			err = -EFAULT;
			break;
		}
		const u32 *src = (const u32 *)buffer;
		size_t i;
		for (i = c >> 2; i--;) {
			fb_writel(*src++, dst);
			dst += 4;
		}
		const u8 *src8 = (const u8 *)src;
		for (i = c & 3; i--;)
			fb_writeb(*src8++, dst++);
		*ppos += (loff_t)c;
		buf += c;
		cnt += (ssize_t)c;
		count -= c;
	}
	kfree(buffer);
	return cnt ? cnt : err;
}

// A request that changes what the console shows: under the console semaphore, marked as a
// program's request so that the listeners can tell.
template <typename F> int fb_user_request(fb_info *info, F op)
{
	acquire_console_sem();
	info->flags |= FBINFO_MISC_USEREVENT;
	int ret = op();
	info->flags &= ~FBINFO_MISC_USEREVENT;
	release_console_sem();
	return ret;
}

long do_fb_ioctl(fb_info *info, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	fb_var_screeninfo var;
	fb_fix_screeninfo fix;
	fb_con2fbmap con2fb;
	fb_cmap_user cmap_from;
	long ret = 0;

	switch (cmd) {
	case FBIOGET_VSCREENINFO:
		if (!lock_fb_info(info))
			return -ENODEV;
		var = info->var;
		unlock_fb_info(info);
		return copy_to_user(argp, &var, sizeof(var)) ? -EFAULT : 0;
	case FBIOPUT_VSCREENINFO:
		if (copy_from_user(&var, argp, sizeof(var)))
			return -EFAULT;
		if (!lock_fb_info(info))
			return -ENODEV;
		ret = fb_user_request(info, [&] { return fb_set_var(info, &var); });
		unlock_fb_info(info);
		if (!ret && copy_to_user(argp, &var, sizeof(var)))
			ret = -EFAULT;
		return ret;
	case FBIOGET_FSCREENINFO:
		if (!lock_fb_info(info))
			return -ENODEV;
		fix = info->fix;
		unlock_fb_info(info);
		return copy_to_user(argp, &fix, sizeof(fix)) ? -EFAULT : 0;
	case FBIOPUTCMAP:
		if (copy_from_user(&cmap_from, argp, sizeof(cmap_from)))
			return -EFAULT;
		return fb_set_user_cmap(&cmap_from, info);
	case FBIOGETCMAP: {
		if (copy_from_user(&cmap_from, argp, sizeof(cmap_from)))
			return -EFAULT;
		if (!lock_fb_info(info))
			return -ENODEV;
		fb_cmap cmap = {};
		ret = fb_alloc_cmap(&cmap, (int)info->cmap.len, info->cmap.transp != nullptr);
		if (!ret) {
			cmap.start = info->cmap.start;
			fb_copy_cmap(&info->cmap, &cmap);
		}
		unlock_fb_info(info);
		if (!ret)
			ret = fb_cmap_to_user(&cmap, &cmap_from);
		fb_dealloc_cmap(&cmap);
		return ret;
	}
	case FBIOPAN_DISPLAY:
		if (copy_from_user(&var, argp, sizeof(var)))
			return -EFAULT;
		if (!lock_fb_info(info))
			return -ENODEV;
		acquire_console_sem();
		ret = fb_pan_display(info, &var);
		release_console_sem();
		unlock_fb_info(info);
		if (!ret && copy_to_user(argp, &var, sizeof(var)))
			return -EFAULT;
		return ret;
	case FBIO_CURSOR:
		return -EINVAL;
	case FBIOGET_CON2FBMAP: {
		if (copy_from_user(&con2fb, argp, sizeof(con2fb)))
			return -EFAULT;
		if (con2fb.console < 1 || con2fb.console > 63)
			return -EINVAL;
		con2fb.framebuffer = ~0u;
		if (!lock_fb_info(info))
			return -ENODEV;
		fb_event event = {info, &con2fb};
		fb_notifier_call_chain(FB_EVENT_GET_CONSOLE_MAP, &event);
		unlock_fb_info(info);
		return copy_to_user(argp, &con2fb, sizeof(con2fb)) ? -EFAULT : 0;
	}
	case FBIOPUT_CON2FBMAP: {
		if (copy_from_user(&con2fb, argp, sizeof(con2fb)))
			return -EFAULT;
		if (con2fb.console < 1 || con2fb.console > 63 || con2fb.framebuffer >= FB_MAX)
			return -EINVAL;
		if (!registered_fb[con2fb.framebuffer])
			request_module("fb%d", con2fb.framebuffer);
		if (!registered_fb[con2fb.framebuffer])
			return -EINVAL;
		if (!lock_fb_info(info))
			return -ENODEV;
		fb_event event = {info, &con2fb};
		ret = fb_notifier_call_chain(FB_EVENT_SET_CONSOLE_MAP, &event);
		unlock_fb_info(info);
		return ret;
	}
	case FBIOBLANK:
		if (!lock_fb_info(info))
			return -ENODEV;
		ret = fb_user_request(info, [&] { return fb_blank(info, (int)arg); });
		unlock_fb_info(info);
		return ret;
	default:
		if (!lock_fb_info(info))
			return -ENODEV;
		ret = info->fbops->fb_ioctl ? info->fbops->fb_ioctl(info, cmd, arg) : -ENOTTY;
		unlock_fb_info(info);
		return ret;
	}
}

long fb_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	fb_info *info = (fb_info *)file->private_data;
	if (!info)
		return -ENODEV;
	return do_fb_ioctl(info, cmd, arg);
}

int fb_mmap(file *file, vm_area_struct *vma)
{
	fb_info *info = (fb_info *)file->private_data;
	if (vma->vm_pgoff > (~0UL >> PAGE_SHIFT))
		return -EINVAL;
	if (!info || !info->fbops)
		return -ENODEV;
	mutex_lock(&info->mm_lock);
	if (info->fbdefio) {
		int res = fb_deferred_io_mmap(info, vma);
		mutex_unlock(&info->mm_lock);
		return res;
	}
	if (info->fbops->fb_mmap) {
		int res = info->fbops->fb_mmap(info, vma);
		mutex_unlock(&info->mm_lock);
		return res;
	}

	unsigned long off = vma->vm_pgoff << PAGE_SHIFT;
	unsigned long start = info->fix.smem_start;
	u32 len = (u32)PAGE_ALIGN((start & ~PAGE_MASK) + info->fix.smem_len);
	if (off >= len) {
		// the registers follow the memory
		if (info->var.accel_flags) {
			mutex_unlock(&info->mm_lock);
			return -EINVAL;
		}
		off -= len;
		start = info->fix.mmio_start;
		len = (u32)PAGE_ALIGN((start & ~PAGE_MASK) + info->fix.mmio_len);
	}
	mutex_unlock(&info->mm_lock);
	start &= PAGE_MASK;
	if (vma->vm_end < vma->vm_start || off > len || vma->vm_end - vma->vm_start > len - off)
		return -EINVAL;
	off += start;
	vma->vm_pgoff = off >> PAGE_SHIFT;
	vma->vm_flags |= VM_IO | VM_RESERVED;
	if (boot_cpu_data.x86 > 3)
		vma->vm_page_prot = __pgprot(vma->vm_page_prot.pgprot | _PAGE_CACHE_UC);
	if (remap_pfn_range(vma, vma->vm_start, off >> PAGE_SHIFT, vma->vm_end - vma->vm_start,
			    vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

int fb_open(inode *inode, file *file)
{
	unsigned fbidx = MINOR(inode->i_rdev);
	if (fbidx >= FB_MAX)
		return -ENODEV;
	fb_info *info = registered_fb[fbidx];
	if (!info)
		request_module("fb%d", fbidx);
	info = registered_fb[fbidx];
	if (!info)
		return -ENODEV;
	if (!lock_fb_info(info))
		return -ENODEV;
	int res = 0;
	if (!try_module_get(info->fbops->owner)) {
		res = -ENODEV;
		goto out;
	}
	file->private_data = info;
	if (info->fbops->fb_open) {
		res = info->fbops->fb_open(info, 1);
		if (res) {
			module_put(info->fbops->owner);
			file->private_data = nullptr;
			goto out;
		}
	}
	if (info->fbdefio)
		fb_deferred_io_open(info, inode, file);
out:
	unlock_fb_info(info);
	return res;
}

int fb_release(inode *, file *file)
{
	fb_info *info = (fb_info *)file->private_data;
	mutex_lock(&info->lock);
	if (info->fbops && info->fbops->fb_release)
		info->fbops->fb_release(info, 1);
	if (info->fbops)
		module_put(info->fbops->owner);
	mutex_unlock(&info->lock);
	return 0;
}

int fb_fsync(file *file, dentry *, int datasync)
{
	return fb_deferred_io_fsync(file, datasync);
}

const file_operations fb_fops = {
	.owner = nullptr,
	.read = fb_read,
	.write = fb_write,
	.unlocked_ioctl = fb_ioctl,
	.mmap = fb_mmap,
	.open = fb_open,
	.release = fb_release,
	.fsync = fb_fsync,
};

void *fb_seq_start(seq_file *, loff_t *pos)
{
	return (*pos < FB_MAX) ? pos : nullptr;
}

void *fb_seq_next(seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return (*pos < FB_MAX) ? pos : nullptr;
}

void fb_seq_stop(seq_file *, void *) {}

int fb_seq_show(seq_file *m, void *v)
{
	int i = (int)*(loff_t *)v;
	fb_info *fi = registered_fb[i];
	if (fi)
		seq_printf(m, "%d %s\n", fi->node, fi->fix.id);
	return 0;
}

const seq_operations proc_fb_seq_ops = {
	.start = fb_seq_start,
	.stop = fb_seq_stop,
	.next = fb_seq_next,
	.show = fb_seq_show,
};

int proc_fb_open(inode *, file *file)
{
	return seq_open(file, &proc_fb_seq_ops);
}

const file_operations fb_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_fb_open,
	.release = seq_release,
};

}  // namespace

extern "C" {

int fbmem_init(void)
{
	proc_create("fb", 0, nullptr, &fb_proc_fops);
	if (__register_chrdev(FB_MAJOR, 0, 256, "fb", &fb_fops))
		printk("unable to get major %d for fb devs\n", FB_MAJOR);
	fb_class = class_create(nullptr, "graphics");
	if (IS_ERR(fb_class)) {
		printk(KERN_WARNING "Unable to create fb class; errno = %ld\n", PTR_ERR(fb_class));
		fb_class = nullptr;
	}
	return 0;
}
subsys_initcall(fbmem_init);

int fb_get_options(const char *name, char **option)
{
	char *opt = nullptr;
	size_t name_len = strlen(name);
	for (int i = 0; i < FB_MAX_OPTIONS; i++) {
		char *o = video_options[i];
		if (o && o[0] && !strncmp(name, o, name_len) && o[name_len] == ':')
			opt = o + name_len + 1;
	}
	int retval = 0;
	if (opt && !strncmp(opt, "off", 3))
		retval = 1;
	if (ofonly && strcmp(name, "offb"))
		retval = 1;
	if (option)
		*option = opt;
	return retval;
}

int fb_setup(char *options)
{
	if (!options || !*options)
		return 1;
	if (!strcmp(options, "ofonly")) {
		ofonly = 1;
		return 1;
	}
	if (!strchr(options, ':')) {
		fb_mode_option = options;
		return 1;
	}
	for (int i = 0; i < FB_MAX_OPTIONS; i++) {
		if (!video_options[i]) {
			video_options[i] = options;
			break;
		}
	}
	return 1;
}
__setup("video=", fb_setup);

int fb_get_color_depth(fb_var_screeninfo *var, fb_fix_screeninfo *fix)
{
	if (fix->visual == FB_VISUAL_MONO01 || fix->visual == FB_VISUAL_MONO10)
		return 1;
	if (var->green.length == var->blue.length && var->green.length == var->red.length &&
	    var->green.offset == var->blue.offset && var->green.offset == var->red.offset)
		return (int)var->green.length;
	return (int)(var->green.length + var->red.length + var->blue.length);
}

void fb_pad_aligned_buffer(u8 *dst, u32 d_pitch, u8 *src, u32 s_pitch, u32 height)
{
	for (u32 i = 0; i < height; i++) {
		memcpy(dst, src, s_pitch);
		src += s_pitch;
		dst += d_pitch;
	}
}

void fb_pad_unaligned_buffer(u8 *dst, u32 d_pitch, u8 *src, u32 idx, u32 height, u32 shift_high,
			     u32 shift_low, u32 mod)
{
	u8 mask = (u8)(0xff << shift_high);
	for (u32 i = height; i--;) {
		for (u32 j = 0; j < idx; j++) {
			u8 tmp = dst[j] & mask;
			tmp |= *src >> shift_low;
			dst[j] = tmp;
			dst[j + 1] = (u8)(*src << shift_high);
			src++;
		}
		u8 tmp = dst[idx] & mask;
		tmp |= *src >> shift_low;
		dst[idx] = tmp;
		if (shift_high < mod)
			dst[idx + 1] = (u8)(*src << shift_high);
		src++;
		dst += d_pitch;
	}
}

u8 *fb_get_buffer_offset(fb_info *info, fb_pixmap *buf, u32 size)
{
	u32 align = buf->buf_align - 1;
	if (buf->flags & FB_PIXMAP_IO) {
		if (info->fbops->fb_sync && (buf->flags & FB_PIXMAP_SYNC))
			info->fbops->fb_sync(info);
		return buf->addr;
	}
	u32 offset = (buf->offset + align) & ~align;
	if (offset + size > buf->size) {
		if (info->fbops->fb_sync && (buf->flags & FB_PIXMAP_SYNC))
			info->fbops->fb_sync(info);
		offset = 0;
	}
	buf->offset = offset + size;
	return buf->addr + offset;
}

int fb_show_logo(fb_info *, int)
{
	return 0;
}

int fb_prepare_logo(fb_info *, int)
{
	return 0;
}
}
