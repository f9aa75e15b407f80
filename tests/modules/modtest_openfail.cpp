// A character device whose open always fails: each failed open must give back exactly the
// module references it took, so the module still unloads after many of them.
#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/module.h>
#include <quorv/printk.h>

namespace {
int major;

int openfail_open(inode *, file *) { return -EIO; }

const file_operations openfail_fops = {
	.owner = THIS_MODULE,
	.open = openfail_open,
};

int modtest_init()
{
	major = __register_chrdev(0, 0, 1, "modtest_openfail", &openfail_fops);
	return major < 0 ? major : 0;
}
void modtest_exit() { __unregister_chrdev((unsigned)major, 0, 1, "modtest_openfail"); }
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
