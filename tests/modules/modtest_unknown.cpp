// Calls a function nothing exports.
#include <quorv/module.h>

extern "C" int modtest_missing(void);

namespace {
int modtest_init() { return modtest_missing(); }
}  // namespace
module_init(modtest_init);
MODULE_LICENSE("GPL");
