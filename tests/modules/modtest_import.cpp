// Links against modtest_export's function and variable. Built with MODTEST_CHANGED it
// declares the function otherwise than its exporter, and the loader must refuse it.
#include <quorv/module.h>
#include <quorv/printk.h>

extern "C" {
extern int modtest_counter;
#ifdef MODTEST_CHANGED
int modtest_add(int a, long long b);
#else
int modtest_add(int a, int b);
#endif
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
