// A timer whose callback is to run in softirq context (a tasklet timer): writing its "fire"
// parameter arms it 1 ms ahead, and "context" tells where its callback last ran.
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/sprintf.h>
#include <quorv/time.h>

namespace {
tasklet_hrtimer timer;
const char *volatile context = "none";

hrtimer_restart expired(hrtimer *)
{
	context = in_irq() ? "hardirq" : in_softirq() ? "softirq" : "task";
	return HRTIMER_NORESTART;
}

int fire_set(const char *, kernel_param *)
{
	hrtimer_start(&timer.timer, ktime_set(0, NSEC_PER_MSEC), HRTIMER_MODE_REL);
	return 0;
}
int none_get(char *buffer, kernel_param *) { return sprintf(buffer, "-"); }
int context_set(const char *, kernel_param *) { return -EPERM; }
int context_get(char *buffer, kernel_param *) { return sprintf(buffer, "%s", context); }

int modtest_init()
{
	tasklet_hrtimer_init(&timer, expired, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	return 0;
}
void modtest_exit()
{
	hrtimer_cancel(&timer.timer);
	tasklet_kill(&timer.tasklet);
}
}  // namespace
module_param_call(fire, fire_set, none_get, nullptr, 0200);
module_param_call(context, context_set, context_get, nullptr, 0444);
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
