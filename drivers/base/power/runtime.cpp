// Runtime power management as far as binding uses it: the usage count. No device is ever
// suspended at run time yet, so there is no pending work to wait for and no idle callback.
#include <quorv/pm_runtime.h>

extern "C" {
void pm_runtime_init(device *dev)
{
	dev->power.runtime_status = RPM_ACTIVE;
	dev->power.disable_depth = 1;
	__atomic_store_n(&dev->power.usage_count.counter, 0, __ATOMIC_SEQ_CST);
	__atomic_store_n(&dev->power.child_count.counter, 0, __ATOMIC_SEQ_CST);
	spin_lock_init(&dev->power.lock);
	init_waitqueue_head(&dev->power.wait_queue);
}

void pm_runtime_remove(device *) {}

void pm_runtime_get_noresume(device *dev)
{
	__atomic_add_fetch(&dev->power.usage_count.counter, 1, __ATOMIC_SEQ_CST);
}

void pm_runtime_put_noidle(device *dev)
{
	__atomic_sub_fetch(&dev->power.usage_count.counter, 1, __ATOMIC_SEQ_CST);
}

int pm_runtime_put_sync(device *dev)
{
	pm_runtime_put_noidle(dev);
	return 0;
}

int pm_runtime_barrier(device *) { return 0; }
}
