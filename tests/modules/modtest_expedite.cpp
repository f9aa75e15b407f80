// Waits for an expedited grace period each time its "expedite" parameter is written.
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/rcupdate.h>
#include <quorv/sprintf.h>

namespace {
int expedite_set(const char *, kernel_param *)
{
	synchronize_rcu_expedited();
	return 0;
}
int none_get(char *buffer, kernel_param *) { return sprintf(buffer, "-"); }

int modtest_init() { return 0; }
void modtest_exit() {}
}  // namespace
module_param_call(expedite, expedite_set, none_get, nullptr, 0200);
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
