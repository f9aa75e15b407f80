// The queue devices' run-time power work goes on: freezable, so that no device is resumed
// behind a system sleep's back.
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/suspend.h>
#include <quorv/workqueue.h>

extern "C" {

workqueue_struct *pm_wq;

static int pm_start_workqueue(void)
{
	pm_wq = create_freezeable_workqueue("pm");
	return pm_wq ? 0 : -ENOMEM;
}

}  // extern "C"

core_initcall(pm_start_workqueue);
