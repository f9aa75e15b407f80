// Its init writes through a null pointer: the oops names the module.
#include <quorv/module.h>

namespace {
int *volatile target;

noinline int modtest_crash()
{
	*target = 1;
	return 0;
}

// Not a tail call: init_module stays in the call trace.
int modtest_init() { return modtest_crash() + 1; }
}  // namespace
module_init(modtest_init);
MODULE_LICENSE("GPL");
