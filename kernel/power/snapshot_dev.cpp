// /dev/snapshot: a user program runs hibernation itself. Opened read-only it freezes tasks,
// has the image made and reads it out; opened write-only it writes a stored image back and
// enters it. One opener at a time, and never beside the kernel's own hibernation or resume.
#include <quorv/capability.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/freezer.h>
#include <quorv/fs.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/kmod.h>
#include <quorv/miscdevice.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/uaccess.h>

#include "snapshot.h"

#define SNAPSHOT_MINOR 231
#define SNAPSHOT_IOC_MAGIC '3'
#define SNAPSHOT_IOC_MAXNR 20
#define SNAPSHOT_MODE_CREATE 0
#define SNAPSHOT_MODE_RESTORE 1

// SNAPSHOT_PMOPS arguments.
#define PMOPS_PREPARE 1
#define PMOPS_ENTER 2
#define PMOPS_FINISH 3

// Swap area numbers an allocation may name.
#define SNAPSHOT_MAX_SWAP 30

extern "C" {

struct snapshot_data {
	snapshot_handle handle;
	int swap;
	int mode;
	u8 frozen;
	u8 ready;
	u8 platform_support;
};

struct resume_swap_area {
	s64 offset;
	u32 dev;
} __attribute__((packed));

static snapshot_data snapshot_state;

static int snapshot_open(inode *inode, file *filp)
{
	mutex_lock(&pm_mutex);
	int error = -EBUSY;
	if (!snapshot_device_take())
		goto unlock;
	if ((filp->f_flags & O_ACCMODE) == O_RDWR) {
		snapshot_device_give();
		error = -ENOSYS;
		goto unlock;
	}
	if (create_basic_memory_bitmaps()) {
		snapshot_device_give();
		error = -ENOMEM;
		goto unlock;
	}
	nonseekable_open(inode, filp);
	{
		snapshot_data *data = &snapshot_state;
		filp->private_data = data;
		memset(&data->handle, 0, sizeof(data->handle));
		if ((filp->f_flags & O_ACCMODE) == O_RDONLY) {
			data->swap = swsusp_resume_device ? swap_type_of(swsusp_resume_device, 0, nullptr) : -1;
			data->mode = SNAPSHOT_MODE_CREATE;
			error = pm_notifier_call_chain(PM_HIBERNATION_PREPARE);
			if (error)
				pm_notifier_call_chain(PM_POST_HIBERNATION);
		} else {
			wait_for_device_probe();
			data->swap = -1;
			data->mode = SNAPSHOT_MODE_RESTORE;
			error = pm_notifier_call_chain(PM_RESTORE_PREPARE);
			if (error)
				pm_notifier_call_chain(PM_POST_RESTORE);
		}
		if (error) {
			free_basic_memory_bitmaps();
			snapshot_device_give();
			goto unlock;
		}
		data->frozen = 0;
		data->ready = 0;
		data->platform_support = 0;
	}
unlock:
	mutex_unlock(&pm_mutex);
	return error;
}

static int snapshot_release(inode *, file *filp)
{
	mutex_lock(&pm_mutex);
	snapshot_data *data = static_cast<snapshot_data *>(filp->private_data);
	swsusp_free();
	free_basic_memory_bitmaps();
	free_all_swap_pages(data->swap);
	if (data->frozen)
		thaw_processes();
	pm_notifier_call_chain(data->mode == SNAPSHOT_MODE_CREATE ? PM_POST_HIBERNATION : PM_POST_RESTORE);
	snapshot_device_give();
	mutex_unlock(&pm_mutex);
	return 0;
}

static ssize_t snapshot_read(file *filp, char __user *buf, size_t count, loff_t *offp)
{
	mutex_lock(&pm_mutex);
	snapshot_data *data = static_cast<snapshot_data *>(filp->private_data);
	ssize_t res = -ENODATA;
	if (data->ready) {
		res = snapshot_read_next(&data->handle, count);
		if (res > 0) {
			if (copy_to_user(buf, (char *)data->handle.buffer + data->handle.buf_offset, res))
				res = -EFAULT;
			else
				*offp = data->handle.offset;
		}
	}
	mutex_unlock(&pm_mutex);
	return res;
}

static ssize_t snapshot_write(file *filp, const char __user *buf, size_t count, loff_t *offp)
{
	mutex_lock(&pm_mutex);
	snapshot_data *data = static_cast<snapshot_data *>(filp->private_data);
	ssize_t res = snapshot_write_next(&data->handle, count);
	if (res > 0) {
		if (copy_from_user((char *)data->handle.buffer + data->handle.buf_offset, buf, res))
			res = -EFAULT;
		else
			*offp = data->handle.offset;
	}
	mutex_unlock(&pm_mutex);
	return res;
}

static int snapshot_freeze(snapshot_data *data)
{
	if (data->frozen)
		return 0;
	printk("Syncing filesystems ... ");
	sys_sync();
	printk("done.\n");
	int error = usermodehelper_disable();
	if (error)
		return error;
	error = freeze_processes();
	if (error) {
		thaw_processes();
		usermodehelper_enable();
		return error;
	}
	data->frozen = 1;
	return 0;
}

static int snapshot_create_image(snapshot_data *data, unsigned long arg)
{
	if (data->mode != SNAPSHOT_MODE_CREATE || !data->frozen || data->ready)
		return -EPERM;
	int error = hibernation_snapshot(data->platform_support);
	if (error)
		return error;
	if (put_user(in_suspend, (int __user *)arg))
		return -EFAULT;
	data->ready = 1;
	return 0;
}

static int put_u64(unsigned long arg, u64 value)
{
	return copy_to_user((void __user *)arg, &value, sizeof(value)) ? -EFAULT : 0;
}

// Chooses the swap area the image goes to: device 0 clears the choice (-EINVAL).
static int set_swap_area(snapshot_data *data, u32 dev, u64 offset)
{
	if (!dev) {
		data->swap = -1;
		return -EINVAL;
	}
	data->swap = swap_type_of(dev, offset, nullptr);
	return data->swap < 0 ? -ENODEV : 0;
}

static int snapshot_pmops(snapshot_data *data, unsigned long arg)
{
	switch (arg) {
	case PMOPS_PREPARE:
		data->platform_support = 1;
		return 0;
	case PMOPS_ENTER:
		return data->platform_support ? hibernation_platform_enter() : -EINVAL;
	case PMOPS_FINISH:
		return data->platform_support ? 0 : -EINVAL;
	}
	printk(KERN_ERR "SNAPSHOT_PMOPS: invalid argument %ld\n", (long)arg);
	return -EINVAL;
}

static bool swap_valid(const snapshot_data *data) { return data->swap >= 0 && data->swap <= SNAPSHOT_MAX_SWAP; }

static long snapshot_command(snapshot_data *data, unsigned int nr, unsigned long arg)
{
	switch (nr) {
	case 1:
		return snapshot_freeze(data);
	case 2:
		if (data->frozen && !data->ready) {
			thaw_processes();
			usermodehelper_enable();
			data->frozen = 0;
		}
		return 0;
	case 3:
	case 17:
		return snapshot_create_image(data, arg);
	case 4:
		snapshot_write_finalize(&data->handle);
		if (data->mode != SNAPSHOT_MODE_RESTORE || !data->frozen || !snapshot_image_loaded(&data->handle))
			return -EPERM;
		return hibernation_restore(data->platform_support);
	case 5:
		swsusp_free();
		memset(&data->handle, 0, sizeof(data->handle));
		data->ready = 0;
		return 0;
	case 6:
	case 18:
		image_size = arg;
		return 0;
	case 7:
	case 19:
		return put_u64(arg, (u64)count_swap_pages(data->swap, 1) * PAGE_SIZE);
	case 8:
	case 20: {
		if (!swap_valid(data))
			return -ENODEV;
		u64 block = alloc_swapdev_block(data->swap);
		if (!block)
			return -ENOSPC;
		return put_u64(arg, block * PAGE_SIZE);
	}
	case 9:
		if (!swap_valid(data))
			return -ENODEV;
		free_all_swap_pages(data->swap);
		return 0;
	case 10:
		if (swsusp_swap_in_use())
			return -EPERM;
		return set_swap_area(data, old_decode_dev((u16)arg), 0);
	case 11:
		return data->frozen ? suspend_devices_and_enter(PM_SUSPEND_MEM) : -EPERM;
	case 12:
		return snapshot_pmops(data, arg);
	case 13: {
		if (swsusp_swap_in_use())
			return -EPERM;
		resume_swap_area area;
		if (copy_from_user(&area, (const void __user *)arg, sizeof(area)))
			return -EFAULT;
		return set_swap_area(data, old_decode_dev((u16)area.dev), (u64)area.offset);
	}
	case 14:
		if (!data->ready)
			return -ENODATA;
		return put_u64(arg, (u64)snapshot_get_image_size() * PAGE_SIZE);
	case 15:
		data->platform_support = !!arg;
		return 0;
	case 16:
		return data->platform_support ? hibernation_platform_enter() : 0;
	}
	return -ENOTTY;
}

static long snapshot_ioctl(file *filp, unsigned int cmd, unsigned long arg)
{
	unsigned int type = (cmd >> 8) & 0xff, nr = cmd & 0xff;
	if (type != SNAPSHOT_IOC_MAGIC || nr > SNAPSHOT_IOC_MAXNR)
		return -ENOTTY;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!mutex_trylock(&pm_mutex))
		return -EBUSY;
	long error = snapshot_command(static_cast<snapshot_data *>(filp->private_data), nr, arg);
	mutex_unlock(&pm_mutex);
	return error;
}

static const file_operations snapshot_fops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = snapshot_read,
	.write = snapshot_write,
	.unlocked_ioctl = snapshot_ioctl,
	.open = snapshot_open,
	.release = snapshot_release,
};

static miscdevice snapshot_device = {.minor = SNAPSHOT_MINOR, .name = "snapshot", .fops = &snapshot_fops};

static int snapshot_device_init(void) { return misc_register(&snapshot_device); }

}  // extern "C"

device_initcall(snapshot_device_init);
