// Keeps its CPU busy in the kernel without scheduling for as many milliseconds as its
// "spin_ms" parameter is given, as a driver stuck in a loop would.
#include <asm/delay.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/sprintf.h>

namespace {
int spin_set(const char *val, kernel_param *)
{
	for (unsigned long ms = simple_strtoul(val, nullptr, 0); ms; ms--)
		__udelay(1000);
	return 0;
}
int none_get(char *buffer, kernel_param *) { return sprintf(buffer, "-"); }

int modtest_init() { return 0; }
void modtest_exit() {}
}  // namespace
module_param_call(spin_ms, spin_set, none_get, nullptr, 0200);
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
