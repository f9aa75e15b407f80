// Reports what the module notifier chain says about every other module.
#include <quorv/module.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>

namespace {
int modtest_event(notifier_block *, unsigned long state, void *data)
{
	auto *mod = (module *)data;
	// A state outside these three is still reported, as "?".
	const char *what = state == MODULE_STATE_COMING ? "COMING"
			   : state == MODULE_STATE_LIVE	    ? "LIVE"
			   : state == MODULE_STATE_GOING    ? "GOING"
							    : "?";
	printk(KERN_INFO "modtest_notify: %s %s\n", mod->name, what);
	// NOTIFY_DONE lets the chain go on to its other callbacks, so this one only watches.
	return NOTIFY_DONE;
}

notifier_block modtest_nb = {modtest_event, nullptr, 0};

int modtest_init() { return register_module_notifier(&modtest_nb); }
// The chain keeps a pointer to modtest_nb, so it must be unlinked before the module's memory goes.
void modtest_exit() { unregister_module_notifier(&modtest_nb); }
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
