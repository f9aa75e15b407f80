// /proc/bus/input (the devices and handlers lists, the first pollable for changes), the
// character major whose opens go to the handler owning the minor, and the core's start-up.
#include "input_core.h"

#include <quorv/bitops.h>
#include <quorv/cdev.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>

namespace {

// Prints the proc listings, routes opens of input character devices and starts the core. A listing
// is a seq_file walk in which start takes input_mutex, next and show run under it and stop drops
// it. Poll compares the shared change counter with the copy kept in the open file. input_open_file
// gives the file the operations of the handler found in input_table, so later calls on it go
// straight to that handler. input_init registers the class, the proc entries and the character
// major in that order and undoes them in reverse on failure.
proc_dir_entry *proc_bus_input_dir;

// Both listings walk a list under input_mutex; a signal while waiting ends the listing.
void *input_seq_start(seq_file *, loff_t *pos, list_head *list)
{
	int error = mutex_lock_interruptible(&input_mutex);
	if (error)
		return ERR_PTR(error);
	// Past the end this is null, which is not an error pointer, so input_seq_stop still unlocks.
	return seq_list_start(list, *pos);
}

void input_seq_stop(seq_file *, void *v)
{
	// A failed lock started nothing: no mutex to drop.
	if (!IS_ERR(v))
		mutex_unlock(&input_mutex);
}

void *input_devices_seq_start(seq_file *seq, loff_t *pos)
{
	return input_seq_start(seq, pos, &input_dev_list);
}

void *input_devices_seq_next(seq_file *, void *v, loff_t *pos)
{
	return seq_list_next(v, &input_dev_list, pos);
}

void input_seq_print_bitmap(seq_file *seq, const char *name, const unsigned long *bitmap, int bits)
{
	// A bitmap whose text is longer than the buffer is cut, since input_print_bitmap bounds its
	// writes by the size given.
	char buf[256];
	input_print_bitmap(buf, sizeof(buf), bitmap, bits);
	seq_printf(seq, "B: %s=%s\n", name, buf);
}

int input_devices_seq_show(seq_file *seq, void *v)
{
	input_dev *dev = list_entry((list_head *)v, input_dev, node);
	// The path is allocated for this one entry and freed at the end; if that fails, the Sysfs
	// field is printed empty.
	char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);

	seq_printf(seq, "I: Bus=%04x Vendor=%04x Product=%04x Version=%04x\n", dev->id.bustype,
		   dev->id.vendor, dev->id.product, dev->id.version);
	seq_printf(seq, "N: Name=\"%s\"\n", dev->name ? dev->name : "");
	seq_printf(seq, "P: Phys=%s\n", dev->phys ? dev->phys : "");
	seq_printf(seq, "S: Sysfs=%s\n", path ? path : "");
	seq_printf(seq, "U: Uniq=%s\n", dev->uniq ? dev->uniq : "");
	seq_printf(seq, "H: Handlers=");
	for (input_handle *handle : list_entries(&dev->h_list, &input_handle::d_node))
		seq_printf(seq, "%s ", handle->name);
	seq_putc(seq, '\n');

	input_seq_print_bitmap(seq, "EV", dev->evbit, EV_CNT);
	struct kind {
		int type;
		const char *name;
		const unsigned long *bm;
		int bits;
	};
	const kind kinds[] = {
		{EV_KEY, "KEY", dev->keybit, KEY_CNT}, {EV_REL, "REL", dev->relbit, REL_CNT},
		{EV_ABS, "ABS", dev->absbit, ABS_CNT}, {EV_MSC, "MSC", dev->mscbit, MSC_CNT},
		{EV_LED, "LED", dev->ledbit, LED_CNT}, {EV_SND, "SND", dev->sndbit, SND_CNT},
		{EV_FF, "FF", dev->ffbit, FF_CNT},     {EV_SW, "SW", dev->swbit, SW_CNT},
	};
	for (const kind &k : kinds) {
		// The EV line is printed for each device, the others only when the device declares the
		// event type.
		if (test_bit(k.type, dev->evbit))
			input_seq_print_bitmap(seq, k.name, k.bm, k.bits);
	}
	seq_putc(seq, '\n');
	kfree(path);
	return 0;
}

const seq_operations input_devices_seq_ops = {
	.start = input_devices_seq_start,
	.stop = input_seq_stop,
	.next = input_devices_seq_next,
	.show = input_devices_seq_show,
};

unsigned int input_proc_devices_poll(file *file, poll_table *wait)
{
	// The waiter is queued before the counter is read, so a change right after the comparison
	// still wakes it.
	poll_wait(file, &input_devices_poll_wait, wait);
	// f_version holds the counter value last reported to this file. With the counter at 7 and
	// f_version at 6, this poll returns readable and stores 7; the next returns 0 until the
	// counter moves again.
	if (file->f_version != input_devices_state) {
		file->f_version = input_devices_state;
		return POLLIN | POLLRDNORM;
	}
	return 0;
}

int input_proc_devices_open(inode *, file *file)
{
	return seq_open(file, &input_devices_seq_ops);
}

const file_operations input_devices_fileops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = input_proc_devices_poll,
	.open = input_proc_devices_open,
	.release = seq_release,
};

void *input_handlers_seq_start(seq_file *seq, loff_t *pos)
{
	// The handler's number is its place in the list.
	seq->private_ = (void *)(unsigned long)*pos;
	return input_seq_start(seq, pos, &input_handler_list);
}

void *input_handlers_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	// pos still belongs to the current entry here, and seq_list_next advances it afterwards: from
	// position 2 the next handler gets number 3.
	seq->private_ = (void *)(unsigned long)(*pos + 1);
	return seq_list_next(v, &input_handler_list, pos);
}

int input_handlers_seq_show(seq_file *seq, void *v)
{
	input_handler *handler = list_entry((list_head *)v, input_handler, node);
	seq_printf(seq, "N: Number=%u Name=%s", (unsigned int)(unsigned long)seq->private_, handler->name);
	// A handler without file operations owns no minors, so none is printed.
	if (handler->fops)
		seq_printf(seq, " Minor=%d", handler->minor);
	seq_putc(seq, '\n');
	return 0;
}

const seq_operations input_handlers_seq_ops = {
	.start = input_handlers_seq_start,
	.stop = input_seq_stop,
	.next = input_handlers_seq_next,
	.show = input_handlers_seq_show,
};

int input_proc_handlers_open(inode *, file *file)
{
	return seq_open(file, &input_handlers_seq_ops);
}

const file_operations input_handlers_fileops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = input_proc_handlers_open,
	.release = seq_release,
};

int input_proc_init(void)
{
	proc_bus_input_dir = proc_mkdir("bus/input", nullptr);
	if (!proc_bus_input_dir)
		return -ENOMEM;
	if (!proc_create("devices", 0, proc_bus_input_dir, &input_devices_fileops))
		goto fail_dir;
	if (!proc_create("handlers", 0, proc_bus_input_dir, &input_handlers_fileops))
		goto fail_devices;
	return 0;

// The labels fall through, so a later failure also undoes the earlier steps; the directory goes
// last, once it is empty.
fail_devices:
	remove_proc_entry("devices", proc_bus_input_dir);
fail_dir:
	remove_proc_entry("bus/input", nullptr);
	return -ENOMEM;
}

void input_proc_exit(void)
{
	remove_proc_entry("devices", proc_bus_input_dir);
	remove_proc_entry("handlers", proc_bus_input_dir);
	remove_proc_entry("bus/input", nullptr);
}

int input_open_file(inode *inode, file *file)
{
	int err = -ENODEV;
	lock_kernel();
	// Each slot covers 32 minors: minor 70 gives 70 >> 5 = 2. The 256 minors registered in
	// input_init keep the index within 0 to 7.
	input_handler *handler = input_table[MINOR(inode->i_rdev) >> 5];
	const file_operations *new_fops = nullptr;
	// The module reference is taken before its open runs, so the handler's code cannot be unloaded
	// while the file uses it. With no handler, no open method or a module on its way out, err
	// stays -ENODEV.
	if (handler && handler->fops && handler->fops->open && try_module_get(handler->fops->owner))
		new_fops = handler->fops;
	if (new_fops) {
		const file_operations *old_fops = file->f_op;
		// Set before the call, so the handler's open already finds its own operations in the file.
		file->f_op = new_fops;
		err = new_fops->open(inode, file);
		// On failure the new reference is dropped and the old operations return, their reference
		// still held. On success the file no longer needs the old ones, so their reference is
		// dropped instead.
		if (err) {
			module_put(new_fops->owner);
			file->f_op = old_fops;
		} else if (old_fops) {
			module_put(old_fops->owner);
		}
	}
	unlock_kernel();
	return err;
}

const file_operations input_fops = {
	.open = input_open_file,
};

}  // namespace

extern "C" {

int input_init(void)
{
	int err = class_register(&input_class);
	if (err) {
		printk(KERN_ERR "input: unable to register input_dev class\n");
		return err;
	}
	err = input_proc_init();
	if (err)
		goto fail_class;
	err = __register_chrdev(INPUT_MAJOR, 0, 256, "input", &input_fops);
	if (err) {
		printk(KERN_ERR "input: unable to register char major %d", INPUT_MAJOR);
		goto fail_proc;
	}
	return 0;

// Each label undoes one step and falls into the next, in the reverse of the set-up order.
fail_proc:
	input_proc_exit();
fail_class:
	class_unregister(&input_class);
	return err;
}
// This initcall level runs before device_initcall, so the class exists when built-in drivers at
// that level register their devices.
subsys_initcall(input_init);

// The class goes last, as it was registered first.
void input_exit(void)
{
	input_proc_exit();
	__unregister_chrdev(INPUT_MAJOR, 0, 256, "input");
	class_unregister(&input_class);
}

}
