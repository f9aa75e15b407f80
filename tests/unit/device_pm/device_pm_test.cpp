// The phases of a system sleep over a small tree of devices: their order, which operations
// each phase reaches, the failures and what is undone, and the warnings of devices added
// while others sleep.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include "../../../drivers/base/base.h"

#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;
std::map<std::string, int> fail;  // "suspend pc2" -> error to return

int record(const char *what, device *dev)
{
	std::string key = std::string(what) + " " + dev_name(dev);
	calls.push_back(key);
	auto it = fail.find(key);
	return it == fail.end() ? 0 : it->second;
}

int bus_prepare(device *d) { return record("prepare", d); }
void bus_complete(device *d) { record("complete", d); }
int bus_suspend(device *d) { return record("suspend", d); }
int bus_resume(device *d) { return record("resume", d); }
int bus_freeze(device *d) { return record("freeze", d); }
int bus_thaw(device *d) { return record("thaw", d); }
int bus_suspend_noirq(device *d) { return record("suspend_noirq", d); }
int bus_resume_noirq(device *d) { return record("resume_noirq", d); }
int bus_freeze_noirq(device *d) { return record("freeze_noirq", d); }
int bus_thaw_noirq(device *d) { return record("thaw_noirq", d); }
int legacy_suspend(device *d, pm_message_t) { return record("legacy suspend", d); }
int type_suspend(device *d) { return record("type suspend", d); }
int class_legacy_suspend(device *d, pm_message_t) { return record("class suspend", d); }
int class_legacy_resume(device *d) { return record("class resume", d); }

const dev_pm_ops bus_pm = {
	.prepare = bus_prepare, .complete = bus_complete, .suspend = bus_suspend, .resume = bus_resume,
	.freeze = bus_freeze, .thaw = bus_thaw, .poweroff = nullptr, .restore = nullptr,
	.suspend_noirq = bus_suspend_noirq, .resume_noirq = bus_resume_noirq, .freeze_noirq = bus_freeze_noirq,
	.thaw_noirq = bus_thaw_noirq, .poweroff_noirq = nullptr, .restore_noirq = nullptr,
	.runtime_suspend = nullptr, .runtime_resume = nullptr, .runtime_idle = nullptr,
};
const dev_pm_ops type_pm = {.suspend = type_suspend};

bus_type pm_bus;
device_type pm_type = {.name = "pmtype", .pm = &type_pm};
class_ legacy_class;

class DevicePm : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		calls.clear();
		fail.clear();
		current->ve_task_info.exec_env = &ve0;
		ASSERT_EQ(devices_init(), 0);
		ASSERT_EQ(buses_init(), 0);
		ASSERT_EQ(classes_init(), 0);
		pm_bus = {};
		pm_bus.name = "pmbus";
		pm_bus.pm = &bus_pm;
		pm_bus.suspend = legacy_suspend;  // never used: the table wins
		ASSERT_EQ(bus_register(&pm_bus), 0);
	}
	void TearDown() override
	{
		for (auto it = devs.rbegin(); it != devs.rend(); ++it)
			device_unregister(*it);
		bus_unregister(&pm_bus);
		classes_fini();
		devices_fini();
	}
	device *add(const char *name, device *parent)
	{
		auto *d = new device{};
		d->parent = parent;
		d->bus = &pm_bus;
		d->release = [](device *dev) { delete dev; };
		dev_set_name(d, "%s", name);
		EXPECT_EQ(device_register(d), 0);
		devs.push_back(d);
		return d;
	}
	std::vector<std::string> take()
	{
		std::vector<std::string> c;
		c.swap(calls);
		return c;
	}
	std::vector<device *> devs;
};

using list = std::vector<std::string>;

TEST_F(DevicePm, ChildrenSleepBeforeParentsAndWakeAfterThem)
{
	device *p = add("p", nullptr);
	device *c = add("pc", p);
	device *g = add("pcg", c);
	const pm_message_t suspend = {PM_EVENT_SUSPEND}, resume = {PM_EVENT_RESUME};

	ASSERT_EQ(dpm_suspend_start(suspend), 0);
	EXPECT_EQ(take(), (list{"prepare p", "prepare pc", "prepare pcg", "suspend pcg", "suspend pc", "suspend p"}));
	for (device *d : {p, c, g})
		EXPECT_EQ(d->power.status, DPM_OFF);
	ASSERT_EQ(dpm_suspend_noirq(suspend), 0);
	EXPECT_EQ(take(), (list{"suspend_noirq pcg", "suspend_noirq pc", "suspend_noirq p"}));
	EXPECT_EQ(g->power.status, DPM_OFF_IRQ);
	dpm_resume_noirq(resume);
	EXPECT_EQ(take(), (list{"resume_noirq p", "resume_noirq pc", "resume_noirq pcg"}));
	dpm_resume_end(resume);
	EXPECT_EQ(take(), (list{"resume p", "resume pc", "resume pcg", "complete pcg", "complete pc", "complete p"}));
	for (device *d : {p, c, g})
		EXPECT_EQ(d->power.status, DPM_ON);

	// A freeze reaches the table's freeze slots; the type's table (no freeze slot) and a class
	// with legacy operations come in their places.
	g->type = &pm_type;
	legacy_class = {};
	legacy_class.name = "legacy";
	legacy_class.suspend = class_legacy_suspend;
	legacy_class.resume = class_legacy_resume;
	c->class_ = &legacy_class;
	ASSERT_EQ(dpm_suspend_start({PM_EVENT_FREEZE}), 0);
	EXPECT_EQ(take(), (list{"prepare p", "prepare pc", "prepare pcg", "freeze pcg", "class suspend pc",
				  "freeze pc", "freeze p"}));
	dpm_resume_end({PM_EVENT_THAW});
	EXPECT_EQ(take(), (list{"thaw p", "thaw pc", "class resume pc", "thaw pcg", "complete pcg", "complete pc",
				  "complete p"}));
	ASSERT_EQ(dpm_suspend_start(suspend), 0);
	EXPECT_EQ(take(), (list{"prepare p", "prepare pc", "prepare pcg", "type suspend pcg", "suspend pcg",
				  "class suspend pc", "suspend pc", "suspend p"}));
	dpm_resume_end(resume);
	take();
	c->class_ = nullptr;
	g->type = nullptr;
}

TEST_F(DevicePm, ASuspendFailureLeavesTheLaterDevicesAsleepForTheResumeToWake)
{
	device *a = add("a", nullptr);
	device *b = add("b", nullptr);
	device *c = add("c", nullptr);
	fail["suspend a"] = -EIO;
	EXPECT_EQ(dpm_suspend_start({PM_EVENT_SUSPEND}), -EIO);
	EXPECT_NE(host_log().find("PM: Device a failed to suspend: error -5"), std::string::npos);
	EXPECT_NE(host_log().find("pm_op(): "), std::string::npos);
	EXPECT_EQ(a->power.status, DPM_SUSPENDING);
	EXPECT_EQ(b->power.status, DPM_OFF);
	EXPECT_EQ(c->power.status, DPM_OFF);
	take();
	dpm_resume_end({PM_EVENT_RESUME});
	EXPECT_EQ(take(), (list{"resume b", "resume c", "complete c", "complete b", "complete a"}));
}

TEST_F(DevicePm, PrepareRetriesOnEAGAINAndStopsOnOtherErrors)
{
	add("a", nullptr);
	device *b = add("b", nullptr);
	add("c", nullptr);
	int tries = 0;
	static int *counter;
	counter = &tries;
	fail["prepare b"] = -EAGAIN;
	// The retry must see the error once only, or the walk never ends.
	calls.clear();
	struct once {
		static int prepare(device *d)
		{
			int r = record("prepare", d);
			if (r == -EAGAIN && ++*counter > 1)
				return 0;
			return r;
		}
	};
	dev_pm_ops retrying = bus_pm;
	retrying.prepare = once::prepare;
	pm_bus.pm = &retrying;
	EXPECT_EQ(dpm_suspend_start({PM_EVENT_SUSPEND}), 0);
	EXPECT_EQ(take(), (list{"prepare a", "prepare b", "prepare b", "prepare c", "suspend c", "suspend b", "suspend a"}));
	dpm_resume_end({PM_EVENT_RESUME});
	take();
	// A refused prepare keeps no runtime reference: after the sleep each device is as before.
	auto usage = [](device *d) { return __atomic_load_n(&d->power.usage_count.counter, __ATOMIC_SEQ_CST); };
	for (device *d : devs)
		EXPECT_EQ(usage(d), 0) << dev_name(d);

	fail["prepare b"] = -ENOMEM;
	EXPECT_EQ(dpm_suspend_start({PM_EVENT_SUSPEND}), -ENOMEM);
	EXPECT_NE(host_log().find("PM: Failed to prepare device b for power transition: error -12"), std::string::npos);
	EXPECT_EQ(b->power.status, DPM_ON);
	EXPECT_EQ(take(), (list{"prepare a", "prepare b"}));  // nothing suspended
	dpm_resume_end({PM_EVENT_RESUME});
	EXPECT_EQ(take(), (list{"complete a"}));
	for (device *d : devs)
		EXPECT_EQ(usage(d), 0) << dev_name(d);
	pm_bus.pm = &bus_pm;
}

TEST_F(DevicePm, ALateFailureIsUndoneAtOnceWithTheMatchingEvent)
{
	struct {
		int sleep;
		const char *undo;  // the early-resume slot called, null: none of the table's
		const char *verb;
	} cases[] = {
		{PM_EVENT_SUSPEND, "resume_noirq", "suspend"},
		{PM_EVENT_FREEZE, "thaw_noirq", "freeze"},
		{PM_EVENT_QUIESCE, "thaw_noirq", "quiesce"},
	};
	device *a = add("a", nullptr);
	add("b", nullptr);
	for (auto &c : cases) {
		SCOPED_TRACE(c.verb);
		host_log_clear();
		fail.clear();
		fail[std::string(c.sleep == PM_EVENT_SUSPEND ? "suspend_noirq" : "freeze_noirq") + " a"] = -EBUSY;
		ASSERT_EQ(dpm_suspend_start({c.sleep}), 0);
		take();
		EXPECT_EQ(dpm_suspend_noirq({c.sleep}), -EBUSY);
		EXPECT_NE(host_log().find(std::string("PM: Device a failed to ") + c.verb + " late: error -16"),
			std::string::npos);
		list got = take();
		// b went down late and comes back early; a never went down late.
		ASSERT_EQ(got.size(), 3u);
		EXPECT_EQ(got[2], std::string(c.undo) + " b");
		EXPECT_EQ(a->power.status, DPM_OFF);
		dpm_resume_end({PM_EVENT_RESUME});
		take();
	}
}

TEST_F(DevicePm, DevicesAddedDuringATransitionAreWarnedAbout)
{
	device *p = add("p", nullptr);
	ASSERT_EQ(dpm_suspend_start({PM_EVENT_SUSPEND}), 0);
	add("late-child", p);
	EXPECT_NE(host_log().find("late-child: parent p should not be sleeping"), std::string::npos);
	int warnings = host_warnings();
	add("orphan", nullptr);
	EXPECT_EQ(host_warnings(), warnings + 1);
	EXPECT_NE(host_log().find("Parentless device registered during a PM transaction"), std::string::npos);
	dpm_resume_end({PM_EVENT_RESUME});
	host_log_clear();
	add("calm", nullptr);
	EXPECT_EQ(host_log().find("should not be sleeping"), std::string::npos);
	EXPECT_EQ(host_warnings(), warnings + 1);
}

}  // namespace
