// Does nothing: built with a wrong version magic, without one, and exporting a symbol the
// image already exports.
#include <quorv/export.h>
#include <quorv/module.h>
#include <quorv/printk.h>

namespace {
int modtest_init()
{
	printk(KERN_INFO "modtest_plain: loaded\n");
	return 0;
}
void modtest_exit() {}
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
#ifdef MODTEST_DUPLICATE
EXPORT_SYMBOL(module_layout);
#endif
MODULE_LICENSE("GPL");
