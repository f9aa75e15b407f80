// A small module that says nothing: what loading and unloading cost, without the console.
#include <quorv/module.h>

namespace {
int modtest_counter_init() { return 0; }
void modtest_counter_exit() {}
}  // namespace
module_init(modtest_counter_init);
module_exit(modtest_counter_exit);
MODULE_LICENSE("GPL");
