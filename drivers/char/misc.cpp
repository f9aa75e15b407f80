// Misc devices: one character major shared by small drivers, each registering one minor (fixed,
// or handed out from 0-63) and getting a node in the "misc" class; /proc/misc lists them.
#include <quorv/export.h>
#include <quorv/miscdevice.h>

#include <quorv/bitops.h>
#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/string.h>

extern "C" {
LIST_HEAD(misc_list);
DEFINE_MUTEX(misc_mtx);
}

namespace {

// Minors 0-63 in use (the range dynamic minors come from).
unsigned long misc_minors[BITS_TO_LONGS(DYNAMIC_MINORS)];
class_ *misc_class;

void *misc_seq_start(seq_file *, loff_t *pos)
{
	mutex_lock(&misc_mtx);
	return seq_list_start(&misc_list, *pos);
}

void *misc_seq_next(seq_file *, void *v, loff_t *pos)
{
	return seq_list_next(v, &misc_list, pos);
}

void misc_seq_stop(seq_file *, void *)
{
	mutex_unlock(&misc_mtx);
}

int misc_seq_show(seq_file *seq, void *v)
{
	const miscdevice *p = list_entry((list_head *)v, miscdevice, list);
	seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
	return 0;
}

const seq_operations misc_seq_ops = {
	.start = misc_seq_start,
	.stop = misc_seq_stop,
	.next = misc_seq_next,
	.show = misc_seq_show,
};

int misc_seq_open(inode *, file *file)
{
	return seq_open(file, &misc_seq_ops);
}

const file_operations misc_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = misc_seq_open,
	.release = seq_release,
};

const file_operations misc_fops = {
	.open = misc_open,
};

// The registered device with this minor whose operations' module could be pinned, or none.
const file_operations *misc_find_fops(int minor)
{
	for (miscdevice *c : list_entries(&misc_list, &miscdevice::list)) {
		if (c->minor != minor)
			continue;
		if (c->fops && try_module_get(c->fops->owner))
			return c->fops;
		return nullptr;
	}
	return nullptr;
}

}  // namespace

extern "C" {

char *misc_devnode(device *dev, umode_t *mode)
{
	miscdevice *c = (miscdevice *)dev_get_drvdata(dev);
	if (mode && c->mode)
		*mode = c->mode;
	if (c->nodename)
		return kstrdup(c->nodename, GFP_KERNEL);
	return nullptr;
}

int misc_open(inode *inode, file *file)
{
	int minor = (int)MINOR(inode->i_rdev);
	int err = -ENODEV;
	lock_kernel();
	mutex_lock(&misc_mtx);

	const file_operations *new_fops = misc_find_fops(minor);
	if (!new_fops) {
		mutex_unlock(&misc_mtx);
		request_module("char-major-%d-%d", MISC_MAJOR, minor);
		mutex_lock(&misc_mtx);
		new_fops = misc_find_fops(minor);
		if (!new_fops)
			goto fail;
	}

	{
		err = 0;
		const file_operations *old_fops = file->f_op;
		file->f_op = new_fops;
		if (file->f_op->open) {
			err = file->f_op->open(inode, file);
			if (err) {
				module_put(new_fops->owner);
				// The old operations get a fresh reference: the one below is dropped.
				if (old_fops)
					try_module_get(old_fops->owner);
				file->f_op = old_fops;
			}
		}
		if (old_fops)
			module_put(old_fops->owner);
	}
fail:
	mutex_unlock(&misc_mtx);
	unlock_kernel();
	return err;
}

int misc_register(miscdevice *misc)
{
	INIT_LIST_HEAD(&misc->list);
	mutex_lock(&misc_mtx);
	for (miscdevice *c : list_entries(&misc_list, &miscdevice::list)) {
		if (c->minor == misc->minor) {
			mutex_unlock(&misc_mtx);
			return -EBUSY;
		}
	}

	if (misc->minor == MISC_DYNAMIC_MINOR) {
		int i = DYNAMIC_MINORS;
		while (--i >= 0) {
			if (!test_bit(i, misc_minors))
				break;
		}
		if (i < 0) {
			mutex_unlock(&misc_mtx);
			return -EBUSY;
		}
		misc->minor = i;
	}

	if (misc->minor >= 0 && misc->minor < DYNAMIC_MINORS)
		__set_bit(misc->minor, misc_minors);

	u32 dev = MKDEV(MISC_MAJOR, (unsigned)misc->minor);
	misc->this_device = device_create(misc_class, misc->parent, dev, misc, "%s", misc->name);
	if (IS_ERR(misc->this_device)) {
		int err = (int)PTR_ERR(misc->this_device);
		if (misc->minor >= 0 && misc->minor < DYNAMIC_MINORS)
			__clear_bit(misc->minor, misc_minors);
		mutex_unlock(&misc_mtx);
		return err;
	}

	list_add(&misc->list, &misc_list);
	mutex_unlock(&misc_mtx);
	return 0;
}
EXPORT_SYMBOL(misc_register);

int misc_deregister(miscdevice *misc)
{
	if (list_empty(&misc->list))
		return -EINVAL;
	mutex_lock(&misc_mtx);
	list_del_init(&misc->list);
	device_destroy(misc_class, MKDEV(MISC_MAJOR, (unsigned)misc->minor));
	// Every minor of the dynamic range marked at registration is freed, minor 0 included.
	if (misc->minor >= 0 && misc->minor < DYNAMIC_MINORS)
		__clear_bit(misc->minor, misc_minors);
	mutex_unlock(&misc_mtx);
	return 0;
}
EXPORT_SYMBOL(misc_deregister);

int misc_init(void)
{
	proc_dir_entry *ret = proc_create("misc", 0, nullptr, &misc_proc_fops);
	misc_class = class_create(nullptr, "misc");
	int err = (int)PTR_ERR(misc_class);
	if (IS_ERR(misc_class))
		goto fail_remove;
	misc_class->devnode = misc_devnode;
	err = -EIO;
	if (__register_chrdev(MISC_MAJOR, 0, 256, "misc", &misc_fops))
		goto fail_printk;
	return 0;

fail_printk:
	printk("unable to get major %d for misc devices\n", MISC_MAJOR);
	class_destroy(misc_class);
fail_remove:
	if (ret)
		remove_proc_entry("misc", nullptr);
	return err;
}
subsys_initcall(misc_init);

}
