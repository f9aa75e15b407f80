// Host twin of the routing-netlink lock for tests without devices: releasing it has no device
// release to run, and the device registry stays out of the program.
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>

DEFINE_MUTEX(rtnl_mutex);

extern "C" {
void rtnl_lock(void) { mutex_lock(&rtnl_mutex); }
void __rtnl_unlock(void) { mutex_unlock(&rtnl_mutex); }
void rtnl_unlock(void) { mutex_unlock(&rtnl_mutex); }
int rtnl_trylock(void) { return mutex_trylock(&rtnl_mutex); }
int rtnl_is_locked(void) { return mutex_is_locked(&rtnl_mutex); }
void rtnl_assert_failed(const char *file, int line) { printk(KERN_ERR "RTNL: assertion failed at %s (%d)\n", file, line); }
}
