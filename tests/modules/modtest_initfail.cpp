// Its init fails: the load reports the error and nothing stays.
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/printk.h>

namespace {
int modtest_init()
{
	printk(KERN_INFO "modtest_initfail: failing\n");
	return -ENODEV;
}
}  // namespace
module_init(modtest_init);
MODULE_LICENSE("GPL");
