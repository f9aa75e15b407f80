// Links against modtest_export's function and variable.
#include <quorv/module.h>
#include <quorv/printk.h>

extern "C" {
extern int modtest_counter;
int modtest_add(int a, int b);
}

namespace {
int modtest_init()
{
	int sum = modtest_add(2, 3);
	printk(KERN_INFO "modtest_import: 2+3=%d counter=%d\n", sum, modtest_counter);
	return 0;
}
void modtest_exit() { printk(KERN_INFO "modtest_import: exit\n"); }
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
