// Xen time through the real paths: the start of day choosing the timer interface, one-shot
// deadlines reaching the hypervisor, the timer VIRQ's interrupt accounting stolen and idle
// ticks from the runstate Xen writes, the wall clock, the TSC frequency and resume.
#include <cstring>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/x86_init.h>
#include <asm/xen/xen_ops.h>
#include <quorv/clocksource.h>
#include <quorv/errno.h>
#include <quorv/irq.h>
#include <quorv/kernel_stat.h>
#include <quorv/pvclock.h>
#include <quorv/timekeeping.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

namespace {

// Nanoseconds in a millisecond: times handed to and read from the simulator are in nanoseconds.
constexpr uint64_t ms = 1000000;
int ticks_seen;

void count_tick(clock_event_device *) { ticks_seen++; }

// Points the kernel's Xen globals at the simulator's shared page for two CPUs and puts them back
// afterwards, so no test inherits another's clock device or a pointer to old records.
class xen_time : public ::testing::Test {
protected:
	void SetUp() override
	{
		ticks_seen = 0;
		HYPERVISOR_shared_info = xensim::shared();
		for (unsigned int cpu = 0; cpu < 2; cpu++)
			per_cpu(xen_vcpu, cpu) = &xensim::shared()->vcpu_info[cpu];
		xen_init_IRQ();
		// The clock never reports less than the highest value it has returned. Without this reset,
		// a later time seen by an earlier test would hide the 5000 ms set next.
		pvclock_resume();
		xensim::set_time(5000 * ms);
		local_irq_disable();
	}
	void TearDown() override
	{
		local_irq_enable();
		for (unsigned int cpu = 0; cpu < 2; cpu++)
			per_cpu(xen_vcpu, cpu) = nullptr;
		HYPERVISOR_shared_info = &xen_dummy_shared_info;
		xen_clockevent = &xen_timerop_clockevent;
	}
	// The port Xen bound the timer VIRQ of vcpu to.
	static uint32_t timer_port(unsigned int vcpu)
	{
		const auto &ports = xensim::sim().ports;
		// The search starts at 1 because port 0 is not a usable port, which lets 0 stand for "not
		// bound".
		for (uint32_t p = 1; p < ports.size(); p++)
			if (ports[p].kind == xensim::port_kind::virq && ports[p].virq == VIRQ_TIMER && ports[p].vcpu == vcpu)
				return p;
		return 0;
	}
	static void timer_fires()
	{
		// Raising marks the port pending and the direct upcall delivers it in this thread, so the
		// handler's effects can be checked as soon as the function returns.
		xensim::raise(timer_port(0));
		xen_evtchn_do_upcall(nullptr);
	}
	static clock_event_device *dev() { return &per_cpu(xen_clock_events, 0); }
};

TEST_F(xen_time, StartOfDayTakesTheVcpuTimerOnlyWhenXenStopsItsPeriodicTick)
{
	static const struct {
		bool vcpu_timers;
		const clock_event_device *chosen;
	} cases[] = {
		{true, &xen_vcpuop_clockevent},
		{false, &xen_timerop_clockevent},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.vcpu_timers);
		// The reset throws away the ports SetUp bound, so xen_init_IRQ has to run again below
		// before a new timer interrupt can be bound.
		xensim::reset();
		xensim::sim().cfg.vcpu_timers = c.vcpu_timers;
		xensim::set_time(2600 * ms);
		shared_info *s = xensim::shared();
		// An even version marks a record that is not being updated, so the reader can accept it at
		// once.
		s->wc_version = 2;
		s->wc_sec = 1000;
		s->wc_nsec = 500 * ms;
		// Start of day replaces this default when the VCPU timer can be used. The first case
		// leaves the VCPU device behind, which would otherwise pass for the second case's choice.
		xen_clockevent = &xen_timerop_clockevent;
		xen_init_IRQ();

		xen_time_init();
		EXPECT_EQ(xen_clockevent, c.chosen);
		EXPECT_EQ(dev()->set_next_event, c.chosen->set_next_event);
		EXPECT_EQ(dev()->cpumask, cpumask_of(0));
		EXPECT_EQ(xen_irq_info((unsigned)dev()->irq)->type, (u32)IRQT_VIRQ);
		EXPECT_NE(timer_port(0), 0u);
		EXPECT_EQ(irq_to_desc((unsigned)dev()->irq)->action->flags, 0x4e20ul);
		EXPECT_STREQ(irq_to_desc((unsigned)dev()->irq)->action->name, "timer0");
		EXPECT_EQ(xensim::sim().runstate.count(0), 1u);
		// The record says 1000.5 s at system time zero and 2.6 s have passed since: 1003.1 s.
		EXPECT_EQ(xtime.tv_sec, 1003);
		EXPECT_EQ(xtime.tv_nsec, 100 * (long)ms);
		// The offset is -1003.1 s. Nanoseconds are kept non-negative, so it is stored as -1004 s
		// plus 900 ms.
		EXPECT_EQ(wall_to_monotonic.tv_sec, -1004);
		EXPECT_EQ(wall_to_monotonic.tv_nsec, 900 * (long)ms);
		EXPECT_TRUE(boot_cpu_has(X86_FEATURE_TSC));
		clocksource *xen_cs = nullptr;
		clocksource *cs;
		list_for_each_entry(cs, &clocksource_list, list)
			if (!strcmp(cs->name, "xen"))
				xen_cs = cs;
		ASSERT_NE(xen_cs, nullptr);
		EXPECT_EQ(xen_cs->rating, 400);
		EXPECT_EQ(xen_cs->read(xen_cs), 2600 * ms) << "one cycle is one nanosecond";

		// The next case starts its own boot CPU from nothing.
		clocksource_unregister(xen_cs);
		// The clock event device is a per-CPU object that the next case registers again. Adding it
		// while it is still linked would corrupt the list.
		list_del(&dev()->list);
		unbind_from_irqhandler((unsigned)dev()->irq, nullptr);
	}
}

TEST_F(xen_time, OneShotDeadlinesReachXenAndAPastOneFailsOnlyThroughTheVcpuTimer)
{
	static const struct {
		clock_event_device *tmpl;
		int past_result;
	} cases[] = {
		{&xen_vcpuop_clockevent, -ETIME},
		{&xen_timerop_clockevent, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.tmpl == &xen_vcpuop_clockevent ? "vcpu op" : "timer op");
		xensim::reset();
		xensim::set_time(5000 * ms);
		xen_init_IRQ();
		xen_clockevent = c.tmpl;
		xen_setup_timer(0);
		clock_event_device *evt = dev();
		// Set by hand because no clock event core drives the device here, and set_next_event
		// expects one-shot mode.
		evt->mode = CLOCK_EVT_MODE_ONESHOT;

		EXPECT_EQ(evt->set_next_event(3 * ms, evt), 0);
		uint64_t armed = c.tmpl == &xen_vcpuop_clockevent ? xensim::sim().singleshot.at(0)
								   : xensim::sim().timer_ops.back();
		// The guest passes a delta and Xen takes an absolute time: 5000 ms now plus 3 ms.
		EXPECT_EQ(armed, 5003 * ms);

		// Xen's clock has moved past the deadline the guest computed from its record.
		xensim::sim().now = 6000 * ms;
		// The guest's time record still says 5000 ms, so it asks for 5003 ms, 997 ms in the past.
		// The VCPU timer reports this as -ETIME and the caller can try again; the timer op accepts
		// it.
		EXPECT_EQ(evt->set_next_event(3 * ms, evt), c.past_result);
		unbind_from_irqhandler((unsigned)evt->irq, nullptr);
	}
}

TEST_F(xen_time, ModeChangesStopTheTimersXenRuns)
{
	xen_clockevent = &xen_vcpuop_clockevent;
	xen_setup_timer(0);
	clock_event_device *evt = dev();
	evt->mode = CLOCK_EVT_MODE_ONESHOT;
	ASSERT_EQ(evt->set_next_event(3 * ms, evt), 0);

	evt->set_mode(CLOCK_EVT_MODE_ONESHOT, evt);
	EXPECT_EQ(xensim::sim().periodic_stops, (std::vector<int>{0}));
	// Entering one-shot mode stops the periodic tick but must leave the deadline armed above in
	// place.
	EXPECT_EQ(xensim::sim().singleshot.count(0), 1u);
	evt->set_mode(CLOCK_EVT_MODE_SHUTDOWN, evt);
	EXPECT_EQ(xensim::sim().singleshot.count(0), 0u);
	// Shutdown cancels the single shot and stops the periodic timer a second time. Resume then
	// adds no further stop, so the count stays at 2.
	EXPECT_EQ(xensim::sim().periodic_stops, (std::vector<int>{0, 0}));
	evt->set_mode(CLOCK_EVT_MODE_RESUME, evt);
	EXPECT_EQ(xensim::sim().periodic_stops.size(), 2u);

	xen_timerop_clockevent.set_mode(CLOCK_EVT_MODE_ONESHOT, &xen_timerop_clockevent);
	EXPECT_TRUE(xensim::sim().timer_ops.empty());
	xen_timerop_clockevent.set_mode(CLOCK_EVT_MODE_UNUSED, &xen_timerop_clockevent);
	EXPECT_EQ(xensim::sim().timer_ops, (std::vector<uint64_t>{0})) << "0 cancels";
	unbind_from_irqhandler((unsigned)evt->irq, nullptr);
}

TEST_F(xen_time, TimerInterruptAccountsWholeTicksAndCarriesTheRest)
{
	// The runstate area is registered first, so that Xen has somewhere to write the counters the
	// timer interrupt reads.
	xen_setup_runstate_info(0);
	xen_setup_timer(0);
	dev()->event_handler = count_tick;
	// Cumulative nanoseconds in each state as Xen reports them at each tick, and the steal
	// and idle ticks that tick adds.
	static const struct {
		// A tick is 4 ms here: 9 ms runnable makes 2 stolen ticks and carries 1 ms. Runnable and
		// offline time count as stolen, blocked time as idle, with separate carries.
		uint64_t runnable, blocked, offline;
		unsigned long steal, idle;
	} steps[] = {
		{9 * ms, 0, 0, 2, 0},            // 1 ms carried
		{12 * ms, 0, 0, 1, 0},           // 3 ms more and the carried 1 ms
		{12 * ms, 8500000, 5 * ms, 1, 2}, // offline is stolen too; 1 ms and 0.5 ms carried
		{0, 0, 0, 0, 0},                 // counters gone back (resume): nothing, nothing carried
		{3 * ms, 0, 0, 0, 0},
		{4 * ms, 0, 0, 1, 0},            // from the new counters, not the old carry
	};
	int n = 0;
	for (const auto &s : steps) {
		SCOPED_TRACE(n++);
		// The kernel's statistics keep growing from test to test, so each step compares the
		// difference from this copy.
		cpu_usage_stat before = kstat_cpu(0).cpustat;
		xensim::set_runstate(0, RUNSTATE_running, 0, s.runnable, s.blocked, s.offline);
		timer_fires();
		EXPECT_EQ(kstat_cpu(0).cpustat.steal - before.steal, (u64)s.steal);
		EXPECT_EQ(kstat_cpu(0).cpustat.idle - before.idle, (u64)s.idle);
	}
	// The tick handler runs on every interrupt, including those that account no time.
	EXPECT_EQ(ticks_seen, 6);

	EXPECT_FALSE(xen_vcpu_stolen(0));
	// Runnable means that the VCPU wants to run but Xen has given the processor to someone else,
	// which is what counts as stolen.
	xensim::set_runstate(0, RUNSTATE_runnable, 0, 4 * ms, 0, 0);
	EXPECT_TRUE(xen_vcpu_stolen(0));
	unbind_from_irqhandler((unsigned)dev()->irq, nullptr);
}

TEST_F(xen_time, WallClockAndTscFrequencyComeFromTheSharedRecords)
{
	shared_info *s = xensim::shared();
	s->wc_version = 4;
	s->wc_sec = 1700000000;
	s->wc_nsec = 900 * ms;
	// 900 ms in the record plus 5000 ms of system time makes 5.9 s. The fraction is dropped, not
	// rounded, which gives 5 whole seconds.
	EXPECT_EQ(xen_get_wallclock(), 1700000005ul) << "5.9 s after the record's epoch";
	EXPECT_EQ(xen_set_wallclock(1), -1);

	// Half a nanosecond per cycle: 2 GHz.
	s->vcpu_info[0].time.tsc_to_system_mul = 0x80000000u;
	// The multiplier is a fraction of 2^32, so 0x80000000 means 0.5 ns per cycle. With no shift
	// that is 2,000,000 cycles per millisecond, the kHz value expected below.
	s->vcpu_info[0].time.tsc_shift = 0;
	EXPECT_EQ(xen_tsc_khz(), 2000000ul);
}

TEST_F(xen_time, ResumeStopsThePeriodicTimersAgainAndLetsTheClockRestartLower)
{
	// This read also records 5000 ms as the highest value returned, which holds the next read up
	// when the time drops to 100 ms.
	EXPECT_EQ(xen_clocksource_read(), 5000 * ms);
	xensim::set_time(100 * ms);
	EXPECT_EQ(xen_clocksource_read(), 5000 * ms) << "never backwards while running";

	xen_timer_resume();
	EXPECT_TRUE(xensim::sim().periodic_stops.empty()) << "the timer-op device has none";
	// Resume has forgotten the old maximum. Without that, the clock would stand still until the
	// new host's time passed 5000 ms.
	EXPECT_EQ(xen_clocksource_read(), 100 * ms);

	xen_clockevent = &xen_vcpuop_clockevent;
	xen_timer_resume();
	std::vector<int> online;
	int cpu;
	for_each_online_cpu(cpu)
		online.push_back(cpu);
	// The stop is issued once for each online CPU, in CPU order, because the periodic tick belongs
	// to the single VCPU.
	EXPECT_EQ(xensim::sim().periodic_stops, online);
}

TEST_F(xen_time, HooksInstalledForEachKindOfGuest)
{
	xen_init_time_ops();
	EXPECT_EQ(pv_time_ops.sched_clock, xen_clocksource_read);
	EXPECT_EQ(x86_init.timers.timer_init, xen_time_init);
	EXPECT_EQ(x86_platform.get_wallclock, xen_get_wallclock);
	EXPECT_EQ(x86_platform.set_wallclock, xen_set_wallclock);
	EXPECT_EQ(x86_platform.calibrate_tsc, xen_tsc_khz);

	static const struct {
		int vector_callback;
		u8 safe_pvclock;
		bool installed;
	} cases[] = {
		{0, 1, false},
		{1, 0, false},
		{1, 1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.vector_callback * 2 + c.safe_pvclock);
		// Both hooks go back to the no-op before each case, so a match below shows that this very
		// call installed them. Neither the vector callback nor the clock feature is enough alone.
		x86_init.timers.setup_percpu_clockev = x86_init_noop;
		x86_cpuinit.setup_percpu_clockev = x86_init_noop;
		xen_have_vector_callback = c.vector_callback;
		xen_features[XENFEAT_hvm_safe_pvclock] = c.safe_pvclock;
		xen_hvm_init_time_ops();
		EXPECT_EQ(x86_init.timers.setup_percpu_clockev == xen_time_init, c.installed);
		EXPECT_EQ(x86_cpuinit.setup_percpu_clockev == xen_hvm_setup_cpu_clockevents, c.installed);
	}
	// These are kernel-wide globals, cleared so that later tests don't run as a guest with both
	// features.
	xen_have_vector_callback = 0;
	xen_features[XENFEAT_hvm_safe_pvclock] = 0;
}

}  // namespace
