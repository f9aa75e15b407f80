// Has an init and no exit: it stays until forced out.
#include <quorv/module.h>
#include <quorv/printk.h>

namespace {
int modtest_init()
{
	printk(KERN_INFO "modtest_noexit: loaded\n");
	return 0;
}
}  // namespace
module_init(modtest_init);
MODULE_LICENSE("GPL");
