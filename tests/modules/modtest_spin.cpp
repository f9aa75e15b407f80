// Its init keeps the CPU for four seconds without giving it up: the soft-lockup watchdog
// reports the CPU held.
#include <asm/delay.h>
#include <quorv/module.h>

namespace {
int modtest_init()
{
	mdelay(4000);
	return 0;
}
void modtest_exit() {}
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
