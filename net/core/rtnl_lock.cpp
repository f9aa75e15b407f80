// The routing-netlink lock: one mutex over the whole network configuration. Its release runs
// the unregistered devices' final release, which must not hold it.
#include <quorv/export.h>
#include <quorv/mutex.h>
#include <quorv/netdevice.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>

DEFINE_MUTEX(rtnl_mutex);

extern "C" {
void rtnl_lock(void) { mutex_lock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_lock);

void __rtnl_unlock(void) { mutex_unlock(&rtnl_mutex); }

void rtnl_unlock(void)
{
	// netdev_run_todo drops the mutex itself before it sleeps on the devices' references.
	netdev_run_todo();
}
EXPORT_SYMBOL(rtnl_unlock);

int rtnl_trylock(void) { return mutex_trylock(&rtnl_mutex); }

int rtnl_is_locked(void) { return mutex_is_locked(&rtnl_mutex); }

void rtnl_assert_failed(const char *file, int line)
{
	printk(KERN_ERR "RTNL: assertion failed at %s (%d)\n", file, line);
	dump_stack();
}
}
