// Lock debugging state: the first problem switches it off and makes the consoles verbose
// so that the report is seen.
#include <quorv/debug_locks.h>
#include <quorv/printk.h>

extern "C" {
int debug_locks = 1;
int debug_locks_silent;

int debug_locks_off(void)
{
	if (!__atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST))
		return 0;
	if (debug_locks_silent)
		return 0;
	oops_in_progress = 1;
	if (console_loglevel)
		console_loglevel = 15;
	return 1;
}
}
