// A small character driver as a module: a misc device with a dynamic minor and a device
// number range with its own cdev, each reading back a line of text and refusing seeks; the
// misc device lies below a root device the module owns.
#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/miscdevice.h>
#include <quorv/module.h>

namespace {
const char misc_text[] = "modtest_chardev: misc\n";
const char cdev_text[] = "modtest_chardev: cdev\n";

ssize_t misc_read(file *, char *buf, size_t count, loff_t *pos)
{
	return simple_read_from_buffer(buf, count, pos, misc_text, sizeof(misc_text) - 1);
}
ssize_t cdev_read(file *, char *buf, size_t count, loff_t *pos)
{
	return simple_read_from_buffer(buf, count, pos, cdev_text, sizeof(cdev_text) - 1);
}

const file_operations misc_fops = {
	.owner = THIS_MODULE,
	.llseek = no_llseek,
	.read = misc_read,
	.open = nonseekable_open,
};
const file_operations cdev_fops = {
	.owner = THIS_MODULE,
	.llseek = no_llseek,
	.read = cdev_read,
	.open = nonseekable_open,
};

miscdevice misc = {.minor = MISC_DYNAMIC_MINOR, .name = "modtest_chardev", .fops = &misc_fops};
cdev range_cdev;
u32 range;
device *root;

int modtest_init()
{
	root = __root_device_register("modtest_chardev", THIS_MODULE);
	if (IS_ERR(root))
		return PTR_ERR(root);
	misc.parent = root;
	int err = alloc_chrdev_region(&range, 0, 1, "modtest_chardev");
	if (err)
		goto root_unregister;
	cdev_init(&range_cdev, &cdev_fops);
	range_cdev.owner = THIS_MODULE;
	err = cdev_add(&range_cdev, range, 1);
	if (err)
		goto unregister;
	err = misc_register(&misc);
	if (err)
		goto del;
	return 0;
del:
	cdev_del(&range_cdev);
unregister:
	unregister_chrdev_region(range, 1);
root_unregister:
	root_device_unregister(root);
	return err;
}

void modtest_exit()
{
	misc_deregister(&misc);
	cdev_del(&range_cdev);
	unregister_chrdev_region(range, 1);
	root_device_unregister(root);
}
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
