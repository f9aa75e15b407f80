// Power states on a fake configuration space: what the capability says a device supports, the
// moves between D0, D1, D2 and D3hot with the control words written and the waits around D3hot,
// devices without the capability, and enabling a device that a scan left in D3hot; wake-up
// through PME#, the state chosen for a system sleep, and the bus type's sleep callbacks around
// old-style and new-style drivers.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "fake_sched.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/pci.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int PM_POS = 0x40;

// The jiffies msleep(ms) sleeps: ms rounded up, plus one.
unsigned int sleep_jiffies(unsigned int ms) { return ms ? (ms * HZ + 999) / 1000 + 1 : 0; }

class PmTest : public ::testing::Test {
protected:
	fake_config_space space;
	pci_bus bus{};
	pci_dev dev{};
	fake_function *f = nullptr;

	void SetUp() override
	{
		host_reset();
		fake_space = &space;
		f = &space.add(0, 0x18, 0x8086, 0x1229, 0x02000008);
		bus.ops = &fake_pci_ops;
		dev.bus = &bus;
		dev.devfn = 0x18;
		dev.cfg_size = 256;
		dev.current_state = PCI_UNKNOWN;
	}
	void TearDown() override
	{
		host_hold_timeouts(false);
		fake_space = nullptr;
	}
	// A capability list holding only the power-management capability.
	void pm_cap(u16 pmc, u16 pmcsr, u16 writable = PCI_PM_CTRL_STATE_MASK | PCI_PM_CTRL_PME_ENABLE)
	{
		f->set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		f->set8(PCI_CAPABILITY_LIST, PM_POS);
		f->set8(PM_POS, PCI_CAP_ID_PM);
		f->set8(PM_POS + 1, 0);
		f->set16(PM_POS + PCI_PM_PMC, pmc);
		f->set16(PM_POS + PCI_PM_CTRL, pmcsr);
		f->writable32(PM_POS + PCI_PM_CTRL, writable);
	}
	u16 pmcsr() { return (u16)f->get32(PM_POS + PCI_PM_CTRL); }
	int pmcsr_writes()
	{
		int n = 0;
		for (auto &a : space.log)
			n += a.write && a.where == PM_POS + PCI_PM_CTRL;
		return n;
	}
	// Runs fn on a task of its own; returns its result and the jiffies it slept (0 when it did
	// not sleep).
	int on_task(std::function<int()> fn, unsigned int *slept)
	{
		host_hold_timeouts(true);
		std::atomic<bool> done{false};
		int result = 0;
		fake_task *t = fake_task_start("pm", [&] {
			result = fn();
			done = true;
		});
		task_struct *p = fake_task_struct(t);
		*slept = 0;
		while (!done) {
			if (fake_task_sleeping(p)) {
				*slept += (unsigned int)fake_task_wait_asleep(p, TASK_UNINTERRUPTIBLE);
				fake_task_time_out(p);
			}
			std::this_thread::yield();
		}
		fake_task_join(t);
		host_hold_timeouts(false);
		return result;
	}
	int set_state(pci_power_t state, unsigned int *slept)
	{
		return on_task([&] { return pci_set_power_state(&dev, state); }, slept);
	}
	int bus_step(int (*const dev_pm_ops::*step)(device *))
	{
		unsigned int slept = 0;
		return on_task([&] { return (pci_dev_pm_ops.*step)(&dev.dev); }, &slept);
	}
};

TEST_F(PmTest, CapabilityTellsStatesAndWakeSources)
{
	struct {
		const char *what;
		u16 pmc;
		bool parent_no_d1d2;
		int pm_cap;
		bool d1, d2;
		unsigned int pme_support;
		const char *message;
	} cases[] = {
		{"D1, D2 and PME# from D0 and D3hot", 0x4e03, false, PM_POS, true, true, 0x09,
			"PME# supported from D0 D3hot"},
		{"PME# from everywhere", 0xf803, false, PM_POS, false, false, 0x1f,
			"PME# supported from D0 D1 D2 D3hot D3cold"},
		{"no PME#", 0x0202, false, PM_POS, true, false, 0, nullptr},
		{"bridge above forbids D1 and D2", 0x0603, true, PM_POS, false, false, 0, nullptr},
		{"version 4 is not understood", 0xfe04, false, 0, false, false, 0,
			"unsupported PM cap regs version (4)"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		host_log_clear();
		pm_cap(c.pmc, PCI_PM_CTRL_PME_ENABLE);
		pci_dev bridge{};
		bridge.no_d1d2 = c.parent_no_d1d2;
		bus.self = &bridge;
		dev.pme_support = 0x1f;
		dev.dev.power.can_wakeup = 0;
		pci_pm_init(&dev);
		bus.self = nullptr;
		EXPECT_EQ(dev.pm_cap, c.pm_cap);
		if (!c.pm_cap)
			continue;
		EXPECT_EQ(!!dev.d1_support, c.d1);
		EXPECT_EQ(!!dev.d2_support, c.d2);
		EXPECT_EQ(dev.pme_support, c.pme_support);
		EXPECT_EQ(!!dev.dev.power.can_wakeup, c.pme_support != 0);
		// PME# is left off for whoever wants it.
		EXPECT_EQ(pmcsr() & PCI_PM_CTRL_PME_ENABLE, c.pme_support ? 0 : PCI_PM_CTRL_PME_ENABLE);
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
		}
	}
	host_log_clear();
	pm_cap(0x4e03, 0);
	f->set16(PCI_STATUS, 0);
	pci_pm_init(&dev);
	EXPECT_EQ(dev.pm_cap, 0);
}

TEST_F(PmTest, MovesThroughTheControlRegister)
{
	struct {
		const char *what;
		u16 pmc, hw;  // capabilities, and the control word the device holds
		int from;
		unsigned int dev_flags;
		pci_power_t request;
		int result;
		int state_after;
		u16 pmcsr_after;
		bool writes;
		unsigned int slept_ms;
	} cases[] = {
		{"D0 to D3hot waits after", 0x0003, 0x0000, PCI_D0, 0, PCI_D3hot, 0, PCI_D3hot, 0x0003, true, 10},
		{"past D3hot means D3hot", 0x0003, 0x0000, PCI_D0, 0, 7, 0, PCI_D3hot, 0x0003, true, 10},
		{"D3hot to D0 clears the word and waits", 0x0003, 0x0103, PCI_D3hot, 0, PCI_D0, 0, PCI_D0,
			0x0000, true, 10},
		{"D3hot to D1 is refused", 0x0203, 0x0003, PCI_D3hot, 0, PCI_D1, -EINVAL, PCI_D3hot, 0x0003,
			false, 0},
		{"D2 to D1 is refused", 0x0603, 0x0002, PCI_D2, 0, PCI_D1, -EINVAL, PCI_D2, 0x0002, false, 0},
		{"D1 without support", 0x0003, 0x0000, PCI_D0, 0, PCI_D1, -EIO, PCI_D0, 0x0000, false, 0},
		{"D2 without support", 0x0203, 0x0000, PCI_D0, 0, PCI_D2, -EIO, PCI_D0, 0x0000, false, 0},
		{"D0 to D1 keeps PME# enable", 0x0203, 0x0100, PCI_D0, 0, PCI_D1, 0, PCI_D1, 0x0101, true, 0},
		{"D1 to D2 without a sleep", 0x0603, 0x0001, PCI_D1, 0, PCI_D2, 0, PCI_D2, 0x0002, true, 0},
		{"unknown to D0 clears the word", 0x0003, 0x0103, PCI_UNKNOWN, 0, PCI_D0, 0, PCI_D0, 0x0000,
			true, 0},
		{"already there", 0x0003, 0x0003, PCI_D3hot, 0, PCI_D3hot, 0, PCI_D3hot, 0x0003, false, 0},
		{"a quirk forbids D3", 0x0003, 0x0000, PCI_D0, PCI_DEV_FLAGS_NO_D3, PCI_D3hot, 0, PCI_D0,
			0x0000, false, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		pm_cap(c.pmc, c.hw);
		pci_pm_init(&dev);
		dev.current_state = c.from;
		dev.dev_flags = c.dev_flags;
		space.log.clear();
		host_log_clear();
		unsigned int slept = 0;
		EXPECT_EQ(set_state(c.request, &slept), c.result);
		EXPECT_EQ(dev.current_state, c.state_after);
		EXPECT_EQ(pmcsr(), c.pmcsr_after);
		EXPECT_EQ(pmcsr_writes() > 0, c.writes);
		EXPECT_EQ(slept, sleep_jiffies(c.slept_ms));
		if (c.result == -EINVAL) {
			EXPECT_NE(host_log().find("invalid power transition"), std::string::npos) << host_log();
		}
	}
}

// A device that does not take the new state: the call still succeeds, the state read back is
// what counts.
TEST_F(PmTest, RefusedMoveLeavesTheStateTheDeviceReports)
{
	pm_cap(0x0003, 0x0000, 0);
	pci_pm_init(&dev);
	dev.current_state = PCI_D0;
	unsigned int slept = 0;
	EXPECT_EQ(set_state(PCI_D3hot, &slept), 0);
	EXPECT_EQ(dev.current_state, PCI_D0);
	EXPECT_EQ(slept, sleep_jiffies(10));
}

// Without the capability nothing is written; the device is taken to be in D0 and only D0 is
// reachable.
TEST_F(PmTest, WithoutCapabilityOnlyD0)
{
	struct {
		pci_power_t request;
		int result;
	} cases[] = {{PCI_D0, 0}, {PCI_D1, -EIO}, {PCI_D2, -EIO}, {PCI_D3hot, -EIO}, {PCI_D3cold, -EIO}};
	pci_pm_init(&dev);
	ASSERT_EQ(dev.pm_cap, 0);
	for (auto &c : cases) {
		SCOPED_TRACE(c.request);
		dev.current_state = PCI_UNKNOWN;
		space.log.clear();
		unsigned int slept = 0;
		EXPECT_EQ(set_state(c.request, &slept), c.result);
		EXPECT_EQ(dev.current_state, PCI_D0);
		EXPECT_EQ(slept, 0u);
		for (auto &a : space.log)
			EXPECT_FALSE(a.write) << a.where;
	}
}

TEST_F(PmTest, SleepMessagesChooseStates)
{
	EXPECT_EQ(pci_choose_state(&dev, pm_message_t{PM_EVENT_SUSPEND}), PCI_D0);  // no capability
	pm_cap(0x0003, 0);
	struct {
		int event;
		pci_power_t state;
	} cases[] = {{PM_EVENT_ON, PCI_D0}, {PM_EVENT_FREEZE, PCI_D3hot}, {PM_EVENT_SUSPEND, PCI_D3hot},
		{PM_EVENT_HIBERNATE, PCI_D3hot}, {PM_EVENT_QUIESCE, PCI_D3hot}};
	for (auto &c : cases)
		EXPECT_EQ(pci_choose_state(&dev, pm_message_t{c.event}), c.state) << c.event;
}

// PME# from D3hot only: enabling for D3hot sets PME# once, a second request leaves the hardware
// alone; a state PME# does not work from needs the platform, and there is none.
TEST_F(PmTest, WakeEnableThroughPme)
{
	pm_cap(0x4003, 0);
	pci_pm_init(&dev);
	ASSERT_TRUE(dev.dev.power.can_wakeup);
	EXPECT_EQ(pci_enable_wake(&dev, PCI_D3hot, true), -EINVAL);  // not asked to wake the system
	dev.dev.power.should_wakeup = 1;
	space.log.clear();
	EXPECT_EQ(pci_enable_wake(&dev, PCI_D3hot, true), 0);
	EXPECT_TRUE(dev.wakeup_prepared);
	EXPECT_EQ(pmcsr() & PCI_PM_CTRL_PME_ENABLE, PCI_PM_CTRL_PME_ENABLE);
	int writes = pmcsr_writes();
	EXPECT_EQ(writes, 1);
	EXPECT_EQ(pci_enable_wake(&dev, PCI_D3hot, true), 0);
	EXPECT_EQ(pmcsr_writes(), writes);
	EXPECT_EQ(pci_enable_wake(&dev, PCI_D3hot, false), 0);
	EXPECT_FALSE(dev.wakeup_prepared);
	EXPECT_EQ(pmcsr() & PCI_PM_CTRL_PME_ENABLE, 0);
	EXPECT_EQ(pci_enable_wake(&dev, PCI_D1, true), -ENODEV);
	EXPECT_FALSE(dev.wakeup_prepared);
	EXPECT_EQ(pci_wake_from_d3(&dev, true), 0);
	EXPECT_TRUE(dev.wakeup_prepared);
}

TEST_F(PmTest, TargetStateFollowsWakeSources)
{
	struct {
		const char *what;
		u16 pmc;  // 0: no capability
		bool wake;
		pci_power_t state;
	} cases[] = {
		{"no capability", 0, true, PCI_D0},
		{"not waking the system", 0x0603 | 0x2000, false, PCI_D3hot},
		{"PME# from D1 and D2", 0x0603 | 0x3000, true, PCI_D2},
		{"PME# from D0 only", 0x0003 | 0x0800, true, PCI_D0},
		{"PME# from D3hot", 0x0003 | 0x4800, true, PCI_D3hot},
		{"waking without PME#", 0x0003, true, PCI_D3hot},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.pmc)
			pm_cap(c.pmc, 0);
		else
			f->set16(PCI_STATUS, 0);
		pci_pm_init(&dev);
		dev.dev.power.should_wakeup = c.wake;
		EXPECT_EQ(pci_target_state(&dev), c.state);
	}
}

struct legacy_calls {
	std::vector<int> events;
	int resumes = 0, early = 0;
} legacy;

int legacy_suspend(pci_dev *, pm_message_t state)
{
	legacy.events.push_back(state.event);
	return 0;
}
int legacy_resume(pci_dev *)
{
	legacy.resumes++;
	return 0;
}
int legacy_suspend_late(pci_dev *, pm_message_t state)
{
	legacy.events.push_back(0x100 | state.event);
	return 0;
}

// An old-style driver gets each phase's event; its late step leaves the state saved and a
// powered device marked unknown, and the early resume puts the configuration back.
TEST_F(PmTest, LegacyDriverMethodsGetTheirEvents)
{
	pm_cap(0x0003, 0);
	pci_pm_init(&dev);
	pci_driver drv{};
	drv.name = "legacy";
	drv.suspend = legacy_suspend;
	drv.suspend_late = legacy_suspend_late;
	drv.resume = legacy_resume;
	dev.driver = &drv;
	dev.dev.driver = &drv.driver;
	dev.current_state = PCI_D0;
	legacy = {};
	using ops = dev_pm_ops;
	for (auto step : {&ops::suspend, &ops::freeze, &ops::poweroff})
		EXPECT_EQ(bus_step(step), 0);
	EXPECT_EQ(bus_step(&ops::suspend_noirq), 0);
	EXPECT_EQ(legacy.events, (std::vector<int>{PM_EVENT_SUSPEND, PM_EVENT_FREEZE, PM_EVENT_HIBERNATE,
					      0x100 | PM_EVENT_SUSPEND}));
	EXPECT_TRUE(dev.state_saved);
	EXPECT_EQ(dev.current_state, PCI_UNKNOWN);
	f->set16(PCI_COMMAND, 0x0000);  // what a reset leaves
	EXPECT_EQ(bus_step(&ops::resume_noirq), 0);
	EXPECT_EQ(dev.current_state, PCI_D0);
	EXPECT_FALSE(dev.state_saved);
	EXPECT_EQ(bus_step(&ops::resume), 0);
	EXPECT_EQ(legacy.resumes, 1);
	EXPECT_EQ(host_warnings(), 0);
}

// The sleep quirks around an old-style driver: the suspend quirks after its suspend, the resume
// quirks before its resume.
constexpr u16 QUIRKED_VENDOR = 0xfee2, QUIRKED_DEVICE = 0x0002;
std::vector<std::string> legacy_order;
int ordered_suspend(pci_dev *, pm_message_t)
{
	legacy_order.push_back("driver suspend");
	return 0;
}
int ordered_resume(pci_dev *)
{
	legacy_order.push_back("driver resume");
	return 0;
}
void suspend_quirk(pci_dev *) { legacy_order.push_back("suspend quirk"); }
void resume_quirk(pci_dev *) { legacy_order.push_back("resume quirk"); }

}  // namespace

DECLARE_PCI_FIXUP_SUSPEND(QUIRKED_VENDOR, QUIRKED_DEVICE, suspend_quirk);
DECLARE_PCI_FIXUP_RESUME(QUIRKED_VENDOR, QUIRKED_DEVICE, resume_quirk);

namespace {

TEST_F(PmTest, LegacyDriverMethodsRunInsideTheSleepQuirks)
{
	pm_cap(0x0003, 0);
	pci_pm_init(&dev);
	dev.vendor = QUIRKED_VENDOR;
	dev.device = QUIRKED_DEVICE;
	pci_driver drv{};
	drv.name = "legacy";
	drv.suspend = ordered_suspend;
	drv.resume = ordered_resume;
	dev.driver = &drv;
	dev.dev.driver = &drv.driver;
	dev.current_state = PCI_D0;
	legacy_order.clear();
	using ops = dev_pm_ops;
	EXPECT_EQ(bus_step(&ops::suspend), 0);
	EXPECT_EQ(bus_step(&ops::resume), 0);
	EXPECT_EQ(legacy_order,
		  (std::vector<std::string>{"driver suspend", "suspend quirk", "resume quirk", "driver resume"}));
}

int new_suspend_to_d3(device *d)
{
	pci_dev *p = to_pci_dev(d);
	return pci_set_power_state(p, PCI_D3hot);
}
int new_suspend_failing(device *) { return -EBUSY; }

// A new-style driver: its late step finds the state unsaved, so the bus saves it and puts the
// function in D3hot, and the early resume brings it back to D0 with its configuration. A
// driver that powers the device down itself without saving is warned about once; an error
// stops the step.
TEST_F(PmTest, NewStyleDriverSleepsThroughTheBus)
{
	pm_cap(0x0003, 0);
	f->writable32(PCI_COMMAND, 0xffff);
	f->set16(PCI_COMMAND, PCI_COMMAND_MEMORY);
	pci_pm_init(&dev);
	dev_pm_ops pm{};
	pci_driver drv{};
	drv.name = "new";
	drv.driver.pm = &pm;
	dev.driver = &drv;
	dev.dev.driver = &drv.driver;
	dev.current_state = PCI_D0;
	using ops = dev_pm_ops;

	EXPECT_EQ(bus_step(&ops::suspend_noirq), 0);
	EXPECT_TRUE(dev.state_saved);
	EXPECT_EQ(dev.current_state, PCI_D3hot);
	EXPECT_EQ(pmcsr() & PCI_PM_CTRL_STATE_MASK, PCI_D3hot);
	f->set16(PCI_COMMAND, 0);
	EXPECT_EQ(bus_step(&ops::resume_noirq), 0);
	EXPECT_EQ(dev.current_state, PCI_D0);
	EXPECT_EQ(pmcsr() & PCI_PM_CTRL_STATE_MASK, PCI_D0);
	EXPECT_EQ(f->get32(PCI_COMMAND) & 0xffff, (u32)PCI_COMMAND_MEMORY);

	// The warning fires once per program: in a repeated run it was given already.
	pm.suspend = new_suspend_to_d3;
	int warned[2];
	for (int round = 0; round < 2; round++) {
		dev.state_saved = 0;
		unsigned int slept = 0;
		on_task([&] { return pci_set_power_state(&dev, PCI_D0); }, &slept);
		EXPECT_EQ(bus_step(&ops::suspend), 0);
		EXPECT_EQ(dev.current_state, PCI_D3hot);
		warned[round] = host_warnings();
	}
	EXPECT_LE(warned[0], 1);
	EXPECT_EQ(warned[1], warned[0]);
	if (warned[0]) {
		EXPECT_NE(host_log().find("PCI PM: State of device not saved by"), std::string::npos);
	}

	pm.suspend = new_suspend_failing;
	EXPECT_EQ(bus_step(&ops::suspend), -EBUSY);
}

}  // namespace
