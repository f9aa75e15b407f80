// The screen devices (major 7): /dev/vcsN reads and writes the glyph bytes of console N, and
// /dev/vcsaN its cells with attributes after a four-byte header (rows, columns, cursor x and
// y). Minors 0 and 128 follow the console shown, as it is shown. Transfers go through one
// page-sized buffer; the console semaphore is dropped while user memory is copied, so the
// console's size is checked again after each copy.
#include <quorv/cdev.h>
#include <quorv/dcache.h>
#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/mutex.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/vt_buffer.h>
#include <quorv/vt_kern.h>

namespace {

constexpr unsigned vcs_major = 7;
constexpr size_t con_buf_size = 4096;
constexpr int header_size = 4;

char con_buf[con_buf_size];
DEFINE_MUTEX(con_buf_mtx);
class_ *vc_class;

unsigned file_minor(file *f) { return MINOR(f->f_path.dentry->d_inode->i_rdev); }
bool is_attr(unsigned minor) { return minor & 128; }

// The console of a minor: 0 and 128 the one shown; null when it does not exist.
vc_data *vcs_vc(unsigned minor, int *viewed)
{
	unsigned n = minor & 127;
	*viewed = n == 0;
	unsigned cons = n ? n - 1 : (unsigned)fg_console;
	return vc_cons_allocated(cons) ? vc_cons[cons].d : nullptr;
}

// Bytes the device holds, or -ENXIO; console semaphore held.
int vcs_size(unsigned minor)
{
	int viewed;
	vc_data *vc = vcs_vc(minor, &viewed);
	if (!vc)
		return -ENXIO;
	int size = (int)(vc->vc_rows * vc->vc_cols);
	return is_attr(minor) ? header_size + 2 * size : size;
}

loff_t vcs_lseek(file *f, loff_t offset, int origin)
{
	acquire_console_sem();
	int size = vcs_size(file_minor(f));
	release_console_sem();
	if (size < 0)
		return size;
	switch (origin) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		offset += f->f_pos;
		break;
	case SEEK_END:
		offset += size;
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0 || offset > size)
		return -EINVAL;
	f->f_pos = offset;
	return offset;
}

// The byte at pos of the device; console semaphore held, pos below the size.
char vcs_byte(vc_data *vc, unsigned minor, int viewed, long pos)
{
	if (!is_attr(minor))
		return (char)(vcs_scr_readw(vc, screen_pos(vc, (int)pos, viewed)) & 0xff);
	if (pos < header_size) {
		unsigned char header[header_size] = {(unsigned char)vc->vc_rows, (unsigned char)vc->vc_cols};
		getconsxy(vc, header + 2);
		return (char)header[pos];
	}
	u16 cell = vcs_scr_readw(vc, screen_pos(vc, (int)((pos - header_size) / 2), viewed));
	return (char)(((pos - header_size) & 1) ? cell >> 8 : cell & 0xff);
}

ssize_t vcs_read(file *f, char __user *buf, size_t count, loff_t *ppos)
{
	unsigned minor = file_minor(f);
	mutex_guard guard(&con_buf_mtx);
	loff_t pos = *ppos;
	ssize_t read = 0;
	acquire_console_sem();
	ssize_t ret = pos < 0 ? -EINVAL : 0;
	while (!ret && count) {
		int viewed;
		vc_data *vc = vcs_vc(minor, &viewed);
		if (!vc) {
			ret = -ENXIO;
			break;
		}
		int size = vcs_size(minor);
		if (pos >= size)
			break;
		size_t n = count;
		if (n > con_buf_size)
			n = con_buf_size;
		if (n > (size_t)(size - pos))
			n = (size_t)(size - pos);
		for (size_t i = 0; i < n; i++)
			con_buf[i] = vcs_byte(vc, minor, viewed, (long)pos + (long)i);
		release_console_sem();
		unsigned long left = copy_to_user(buf, con_buf, n);
		acquire_console_sem();
		n -= left;
		read += (ssize_t)n;
		buf += n;
		pos += (loff_t)n;
		count -= n;
		if (left)
			ret = -EFAULT;
	}
	release_console_sem();
	*ppos = pos;
	return read ? read : ret;
}

// Stores one byte at pos; console semaphore held, pos below the size. Header bytes 2 and 3 go
// to xy; the cell changed, if any, is returned.
u16 *vcs_store(vc_data *vc, unsigned minor, int viewed, long pos, unsigned char byte, unsigned char *xy)
{
	if (!is_attr(minor)) {
		u16 *org = screen_pos(vc, (int)pos, viewed);
		vcs_scr_writew(vc, (u16)((vcs_scr_readw(vc, org) & 0xff00) | byte), org);
		return org;
	}
	if (pos < header_size) {
		if (pos >= 2)
			xy[pos - 2] = byte;
		return nullptr;
	}
	u16 *org = screen_pos(vc, (int)((pos - header_size) / 2), viewed);
	u16 cell = vcs_scr_readw(vc, org);
	if ((pos - header_size) & 1)
		cell = (u16)((cell & 0x00ff) | (byte << 8));
	else
		cell = (u16)((cell & 0xff00) | byte);
	vcs_scr_writew(vc, cell, org);
	return org;
}

ssize_t vcs_write(file *f, const char __user *buf, size_t count, loff_t *ppos)
{
	unsigned minor = file_minor(f);
	mutex_guard guard(&con_buf_mtx);
	loff_t pos = *ppos;
	ssize_t written = 0;
	acquire_console_sem();
	ssize_t ret = pos < 0 ? -EINVAL : 0;
	int size = ret ? 0 : vcs_size(minor);
	if (size < 0)
		ret = size;
	else if (!ret && pos >= size)
		count = 0;
	else if (!ret && count > (size_t)(size - pos))
		count = (size_t)(size - pos);
	while (!ret && count) {
		size_t n = count < con_buf_size ? count : con_buf_size;
		release_console_sem();
		unsigned long left = copy_from_user(con_buf, buf, n);
		acquire_console_sem();
		n -= left;
		if (!n) {
			ret = -EFAULT;
			break;
		}
		// The console may have changed size, or gone, while the semaphore was free.
		int viewed;
		vc_data *vc = vcs_vc(minor, &viewed);
		size = vcs_size(minor);
		if (!vc) {
			ret = -ENXIO;
			break;
		}
		if (pos >= size)
			break;
		if (n > (size_t)(size - pos))
			n = (size_t)(size - pos);
		unsigned char xy[2];
		getconsxy(vc, xy);
		unsigned char old_xy[2] = {xy[0], xy[1]};
		u16 *first = nullptr, *last = nullptr;
		for (size_t i = 0; i < n; i++) {
			u16 *org = vcs_store(vc, minor, viewed, (long)pos + (long)i, (unsigned char)con_buf[i], xy);
			if (org && !first)
				first = org;
			if (org)
				last = org;
		}
		// The header moves the cursor of a numbered console only.
		if (!viewed && (xy[0] != old_xy[0] || xy[1] != old_xy[1]))
			putconsxy(vc, xy);
		if (first)
			update_region(vc, (unsigned long)first, (int)(last - first) + 1);
		written += (ssize_t)n;
		buf += n;
		pos += (loff_t)n;
		count -= n;
		if (left)
			ret = -EFAULT;
	}
	release_console_sem();
	*ppos = pos;
	return written ? written : ret;
}

int vcs_open(inode *inode, file *)
{
	unsigned n = MINOR(inode->i_rdev) & 127;
	int ret = 0;
	acquire_console_sem();
	if (n && !vc_cons_allocated(n - 1))
		ret = -ENXIO;
	release_console_sem();
	return ret;
}

const file_operations vcs_fops = {
	.llseek = vcs_lseek,
	.read = vcs_read,
	.write = vcs_write,
	.open = vcs_open,
};

}  // namespace

extern "C" {

// The consoles are the host's, whoever opens one first: their devices go in the host's tree,
// never in that of a container that is torn down before them.
void vcs_make_sysfs(unsigned int index)
{
	if (!vc_class)
		return;
	exec_env_guard host(&ve0, "vcs_make_sysfs", "&ve0", "saved");
	(void)device_create(vc_class, nullptr, MKDEV(vcs_major, index + 1), nullptr, "vcs%u", index + 1);
	(void)device_create(vc_class, nullptr, MKDEV(vcs_major, index + 129), nullptr, "vcsa%u", index + 1);
}

void vcs_remove_sysfs(unsigned int index)
{
	if (!vc_class)
		return;
	exec_env_guard host(&ve0, "vcs_remove_sysfs", "&ve0", "saved");
	device_destroy(vc_class, MKDEV(vcs_major, index + 1));
	device_destroy(vc_class, MKDEV(vcs_major, index + 129));
}

int vcs_init(void)
{
	if (__register_chrdev(vcs_major, 0, 256, "vcs", &vcs_fops))
		panic("unable to get major %d for vcs device", vcs_major);
	vc_class = class_create(nullptr, "vc");
	if (IS_ERR(vc_class)) {
		vc_class = nullptr;
		return 0;
	}
	(void)device_create(vc_class, nullptr, MKDEV(vcs_major, 0), nullptr, "vcs");
	(void)device_create(vc_class, nullptr, MKDEV(vcs_major, 128), nullptr, "vcsa");
	vcs_make_sysfs(0);
	return 0;
}
}
