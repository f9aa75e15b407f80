// Runtime power management: results of the immediate calls by state, usage references, a
// parent resumed before its child, callback errors, the delayed suspend, a resume asked for
// while a suspend runs, the barrier and the disable depth.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "timer_clock_host.h"

#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/pm_runtime.h>
#include <quorv/spinlock.h>
#include <quorv/suspend.h>
#include <quorv/workqueue.h>

namespace {

std::vector<std::string> calls;
int suspend_result;
int resume_result;
void (*during_suspend)(device *);

std::string tag(const char *what, device *dev) { return std::string(what) + " " + (dev->parent ? "child" : "parent"); }

int rt_suspend(device *dev)
{
	calls.push_back(tag("suspend", dev));
	if (during_suspend)
		during_suspend(dev);
	return suspend_result;
}

int rt_resume(device *dev)
{
	calls.push_back(tag("resume", dev));
	return resume_result;
}

int rt_idle(device *dev)
{
	calls.push_back(tag("idle", dev));
	return 0;
}

const dev_pm_ops rt_pm = {.runtime_suspend = rt_suspend, .runtime_resume = rt_resume, .runtime_idle = rt_idle};
bus_type rt_bus = {.name = "rtbus", .pm = &rt_pm};

class RuntimePm : public ::testing::Test {
protected:
	device parent{}, child{};
	void SetUp() override
	{
		calls.clear();
		suspend_result = resume_result = 0;
		during_suspend = nullptr;
		if (!pm_wq)
			pm_wq = create_freezeable_workqueue("pm");
		for (device *d : {&parent, &child}) {
			d->bus = &rt_bus;
			pm_runtime_init(d);
		}
		child.parent = &parent;
	}
	void TearDown() override { flush_workqueue(pm_wq); }
	// Active and enabled, as a driver leaves a device after probe.
	void activate(device *d)
	{
		ASSERT_EQ(pm_runtime_set_active(d), 0);
		pm_runtime_enable(d);
	}
	void settle() { flush_workqueue(pm_wq); }
	int children(device *d) { return __atomic_load_n(&d->power.child_count.counter, __ATOMIC_SEQ_CST); }
	int users(device *d) { return __atomic_load_n(&d->power.usage_count.counter, __ATOMIC_SEQ_CST); }
};

TEST_F(RuntimePm, ImmediateCallsAnswerByState)
{
	// A fresh device is suspended and disabled.
	EXPECT_EQ(parent.power.runtime_status, RPM_SUSPENDED);
	EXPECT_EQ(pm_runtime_resume(&parent), -EAGAIN);
	EXPECT_EQ(pm_runtime_suspend(&parent), 1);
	EXPECT_EQ(pm_runtime_idle(&parent), -EAGAIN);
	activate(&parent);
	EXPECT_EQ(pm_runtime_resume(&parent), 1);
	EXPECT_EQ(pm_runtime_set_suspended(&parent), -EAGAIN) << "only while disabled";
	pm_runtime_get_noresume(&parent);
	EXPECT_EQ(pm_runtime_suspend(&parent), -EAGAIN) << "in use";
	pm_runtime_put_noidle(&parent);
	EXPECT_EQ(pm_runtime_idle(&parent), 0);
	EXPECT_EQ(pm_runtime_suspend(&parent), 0);
	EXPECT_EQ(pm_runtime_suspend(&parent), 1);
	EXPECT_EQ(pm_runtime_resume(&parent), 0);
	std::vector<std::string> want = {"idle parent", "suspend parent", "resume parent"};
	settle();
	// The resume's own idle request ran on pm_wq.
	want.push_back("idle parent");
	EXPECT_EQ(calls, want);
}

TEST_F(RuntimePm, UsageReferencesCountAndOnlyTheLastPutGoesIdle)
{
	activate(&parent);
	settle();
	calls.clear();
	EXPECT_EQ(pm_runtime_get_sync(&parent), 1);
	EXPECT_EQ(pm_runtime_get_sync(&parent), 1);
	EXPECT_EQ(pm_runtime_put(&parent), 0);
	EXPECT_EQ(users(&parent), 1);
	EXPECT_FALSE(parent.power.request_pending);
	EXPECT_EQ(pm_runtime_put_sync(&parent), 0);
	EXPECT_EQ(users(&parent), 0);
	EXPECT_EQ(calls, std::vector<std::string>{"idle parent"});
	// Dropping without notifying never goes below 0.
	pm_runtime_put_noidle(&parent);
	EXPECT_EQ(users(&parent), 0);
}

TEST_F(RuntimePm, ChildResumesItsParentFirstAndTellsItWhenSuspended)
{
	pm_runtime_enable(&parent);
	pm_runtime_enable(&child);
	EXPECT_EQ(pm_runtime_resume(&child), 0);
	EXPECT_EQ(parent.power.runtime_status, RPM_ACTIVE);
	EXPECT_EQ(child.power.runtime_status, RPM_ACTIVE);
	EXPECT_EQ(children(&parent), 1);
	EXPECT_EQ(pm_runtime_suspend(&parent), -EBUSY) << "an active child";
	settle();
	calls.clear();

	EXPECT_EQ(pm_runtime_suspend(&child), 0);
	EXPECT_EQ(children(&parent), 0);
	settle();
	// The child's suspend queued the parent's idle check.
	EXPECT_EQ(calls, (std::vector<std::string>{"suspend child", "idle parent"}));
	EXPECT_EQ(users(&parent), 0) << "the reference taken to resume the parent was dropped";
}

TEST_F(RuntimePm, CallbackErrorsBlockUntilTheStatusIsSet)
{
	activate(&parent);
	settle();
	calls.clear();
	struct {
		int result;
		int later;  // the next suspend's result
	} cases[] = {{-EIO, -EINVAL}, {-EBUSY, 0}, {-EAGAIN, 0}};
	for (const auto &c : cases) {
		suspend_result = c.result;
		EXPECT_EQ(pm_runtime_suspend(&parent), c.result);
		EXPECT_EQ(parent.power.runtime_status, RPM_ACTIVE);
		suspend_result = 0;
		EXPECT_EQ(pm_runtime_suspend(&parent), c.later) << c.result;
		if (c.later == -EINVAL) {
			EXPECT_EQ(pm_runtime_resume(&parent), -EINVAL);
			EXPECT_EQ(pm_request_idle(&parent), -EINVAL);
			// Setting the status clears the error, even while enabled.
			EXPECT_EQ(pm_runtime_set_active(&parent), 0);
		}
		if (parent.power.runtime_status != RPM_ACTIVE) {
			EXPECT_EQ(pm_runtime_resume(&parent), 0);
		}
		settle();
	}
	// -EBUSY and -EAGAIN ran the idle check right after the refused suspend.
	size_t idles = 0;
	for (const auto &c : calls)
		idles += c == "idle parent";
	EXPECT_GE(idles, 2u);
}

TEST_F(RuntimePm, DelayedSuspendArmsTheTimerAndARequestedResumeWins)
{
	activate(&parent);
	settle();
	calls.clear();
	unsigned long now = jiffies;
	EXPECT_EQ(pm_schedule_suspend(&parent, 10), 0);
	EXPECT_EQ(parent.power.timer_expires, now + 3) << "10 ms at 4 ms a jiffy, rounded up";
	host_timers_advance_to(now + 2);
	settle();
	EXPECT_EQ(parent.power.runtime_status, RPM_ACTIVE);
	host_timers_advance_to(now + 3);
	settle();
	EXPECT_EQ(parent.power.runtime_status, RPM_SUSPENDED);
	EXPECT_EQ(parent.power.timer_expires, 0u);

	// A pending resume request beats a later delayed suspend.
	parent.power.request_pending = 1;
	parent.power.request = RPM_REQ_RESUME;
	EXPECT_EQ(pm_schedule_suspend(&parent, 10), -EAGAIN);
	parent.power.request_pending = 0;
	parent.power.request = RPM_REQ_NONE;
	EXPECT_EQ(pm_schedule_suspend(&parent, 10), 1) << "already suspended";
}

std::atomic<bool> resume_asked;

bool deferred(device *dev)
{
	spin_lock_irq(&dev->power.lock);
	bool d = dev->power.deferred_resume;
	spin_unlock_irq(&dev->power.lock);
	return d;
}

void ask_resume_and_wait(device *dev)
{
	resume_asked = pm_request_resume(dev) == 0;
	// The worker finds the suspend running and defers its resume to the suspend's end.
	while (!deferred(dev))
		;
}

TEST_F(RuntimePm, ResumeAskedForDuringASuspendRunsRightAfterIt)
{
	activate(&parent);
	settle();
	calls.clear();
	during_suspend = ask_resume_and_wait;
	EXPECT_EQ(pm_runtime_suspend(&parent), -EAGAIN);
	EXPECT_TRUE(resume_asked);
	EXPECT_EQ(parent.power.runtime_status, RPM_ACTIVE);
	EXPECT_FALSE(parent.power.deferred_resume);
	// The resume ends by queueing an idle notice; wait for it rather than race its thread.
	settle();
	EXPECT_EQ(calls, (std::vector<std::string>{"suspend parent", "resume parent", "idle parent"}));
}

TEST_F(RuntimePm, BarrierCarriesOutAPendingResume)
{
	pm_runtime_enable(&parent);
	parent.power.request_pending = 1;
	parent.power.request = RPM_REQ_RESUME;
	EXPECT_EQ(pm_runtime_barrier(&parent), 1);
	EXPECT_EQ(parent.power.runtime_status, RPM_ACTIVE);
	EXPECT_FALSE(parent.power.request_pending);
	EXPECT_EQ(pm_runtime_barrier(&parent), 0);
}

TEST_F(RuntimePm, DisableDepthNeverWraps)
{
	host_log_clear();
	pm_runtime_enable(&parent);
	pm_runtime_enable(&parent);
	EXPECT_NE(host_log().find("Unbalanced pm_runtime_enable!"), std::string::npos) << host_log();
	EXPECT_EQ(parent.power.disable_depth, 0u);
	for (int i = 0; i < 10; i++)
		pm_runtime_disable(&parent);
	EXPECT_EQ(parent.power.disable_depth, (unsigned)MAX_DISABLE_DEPTH) << "held at the top, not wrapped to 0";
	EXPECT_EQ(pm_runtime_resume(&parent), -EAGAIN);
	for (int i = 0; i < MAX_DISABLE_DEPTH; i++)
		pm_runtime_enable(&parent);
	EXPECT_EQ(parent.power.disable_depth, 0u);
}

}  // namespace
