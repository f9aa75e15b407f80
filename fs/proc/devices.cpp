// /proc/devices: the registered character and block majors; empty inside a container.
#include <quorv/cdev.h>
#include <quorv/fs_file.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/ve.h>

#include "internal.h"

namespace {

// Positions 0..254 are the character major slots, 255..509 the block ones.
constexpr loff_t blkdev_first = CHRDEV_MAJOR_HASH_SIZE;
constexpr loff_t devinfo_end = blkdev_first + 255;

int devinfo_show(seq_file *f, void *v)
{
	loff_t i = *static_cast<loff_t *>(v);
	if (i < blkdev_first) {
		if (i == 0)
			seq_puts(f, "Character devices:\n");
		chrdev_show(f, (long)i);
	} else {
		if (i == blkdev_first)
			seq_puts(f, "\nBlock devices:\n");
		blkdev_show(f, (long)(i - blkdev_first));
	}
	return 0;
}

void *devinfo_start(seq_file *, loff_t *pos)
{
	if (!ve_is_super(get_exec_env()))
		return nullptr;
	return *pos < devinfo_end ? pos : nullptr;
}

void *devinfo_next(seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return *pos < devinfo_end ? pos : nullptr;
}

void devinfo_stop(seq_file *, void *) {}

const seq_operations devinfo_ops = {
	.start = devinfo_start,
	.stop = devinfo_stop,
	.next = devinfo_next,
	.show = devinfo_show,
};

int devinfo_open(inode *, file *filp) { return seq_open(filp, &devinfo_ops); }

const file_operations proc_devinfo_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = devinfo_open,
	.release = seq_release,
};

int __init proc_devices_init(void)
{
	proc_create("devices", 0, &glob_proc_root, &proc_devinfo_operations);
	return 0;
}
fs_initcall(proc_devices_init);

}  // namespace
