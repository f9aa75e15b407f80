// A memory-error driver in NMI mode: counted as a handler while loaded, it reports on unload how
// many errors the NMI handler asserted for it.
#include <quorv/edac.h>
#include <quorv/module.h>
#include <quorv/printk.h>

namespace {

int asserted_before;

int edactest_init()
{
	asserted_before = edac_err_assert;
	__atomic_add_fetch(&edac_handlers.counter, 1, __ATOMIC_SEQ_CST);
	printk(KERN_INFO "edactest: waiting for memory errors\n");
	return 0;
}

void edactest_exit()
{
	__atomic_sub_fetch(&edac_handlers.counter, 1, __ATOMIC_SEQ_CST);
	printk(KERN_INFO "edactest: %d memory errors asserted\n", edac_err_assert - asserted_before);
}

}  // namespace

module_init(edactest_init);
module_exit(edactest_exit);
MODULE_LICENSE("GPL");
