// Links against modtest_export's function and variable. Built with MODTEST_CHANGED it
// declares the function otherwise than its exporter, and the loader must refuse it. It also
// holds the function by name and releases it by address.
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
	// A hold taken by name and dropped by address leaves the exporter's count as linking left it.
	unsigned long by_name = __symbol_get("modtest_add");
	if (by_name != (unsigned long)&modtest_add)
		printk(KERN_ERR "modtest_import: modtest_add at %#lx by name\n", by_name);
	symbol_put_addr((void *)by_name);
	symbol_put_addr((void *)&printk);
	return 0;
}
void modtest_exit() { printk(KERN_INFO "modtest_import: exit\n"); }
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
