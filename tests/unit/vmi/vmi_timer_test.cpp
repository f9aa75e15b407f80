// The VMI timer over the simulated ROM's counters and alarm: the rates it derives from the
// cycle frequency, the wall clock, and the alarm calls of each clock-event mode.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "guest_tables.h"
#include "vmi_rom.h"

#include <asm/io_apic.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/vmi.h>
#include <asm/vmi_time.h>
#include <asm/x86_init.h>
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/init.h>
#include <quorv/timex.h>

namespace {

template <typename T>
T *find_named(list_head *head, list_head T::*member, const char *name)
{
	for (T *t : list_entries(head, member))
		if (!strcmp(t->name, name))
			return t;
	return nullptr;
}

class vmi_timer : public ::testing::Test, protected saved_guest_tables {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(vmi_sim_rom::window_mapped());
		rom = std::make_unique<vmi_sim_rom>();
		for (int call = VMI_CALL_GetCycleFrequency; call <= VMI_CALL_WallclockUpdated; call++)
			rom->answer(call, VMI_RELOCATION_CALL_REL);
		vmi_sim_rom::frequency = 1000000000;  // 1 GHz
		vmi_sim_rom::counter = 777000;
		vmi_rom = nullptr;
		disable_vmi_timer = 0;
		vmi_init();
		vmi_activate();
		ASSERT_EQ(pv_info.paravirt_enabled, 1);
	}
	void TearDown() override
	{
		if (clocksource *cs = find_named(&clocksource_list, &clocksource::list, "vmi-timer"))
			clocksource_unregister(cs);
		restore();
		vmi_rom = nullptr;
		no_timer_check = 0;
		no_sync_cmos_clock = 0;
		vmi_wiring = 0;
		rom.reset();
	}
	std::unique_ptr<vmi_sim_rom> rom;
};

TEST_F(vmi_timer, RatesFollowTheCycleFrequency)
{
	EXPECT_EQ(x86_platform.calibrate_tsc(), 1000000ul);
	EXPECT_EQ(no_sync_cmos_clock, 1);
	vmi_sim_rom::wallclock_ns = 1700000000ULL * 1000000000ULL + 999999999ULL;
	EXPECT_EQ(x86_platform.get_wallclock(), 1700000000ul);
	EXPECT_EQ(x86_platform.set_wallclock(5), 0);

	EXPECT_EQ(init_vmi_clocksource(), 0);
	EXPECT_NE(host_log().find("vmi: registering clock source khz=1000000"), std::string::npos) << host_log();
	clocksource *cs = find_named(&clocksource_list, &clocksource::list, "vmi-timer");
	ASSERT_NE(cs, nullptr);
	EXPECT_EQ(cs->mult, 4194304u);
	EXPECT_EQ(cs->rating, 450);
	EXPECT_EQ(cs->read(cs), 777000u);
	// The clock source never reads behind what timekeeping recorded.
	cs->cycle_last = 900000;
	EXPECT_EQ(cs->read(cs), 900000u);
}

TEST_F(vmi_timer, AlarmFollowsTheDeviceMode)
{
	x86_cpuinit.setup_percpu_clockev();  // a CPU's device
	EXPECT_NE(host_log().find("vmi: registering clock event vmi-timer. mult=4194304 shift=22"), std::string::npos)
		<< host_log();
	clock_event_device *evt = find_named(&clockevent_devices, &clock_event_device::list, "vmi-timer");
	ASSERT_NE(evt, nullptr);
	EXPECT_EQ(evt->rating, 1000);
	vmi_wiring = VMI_ALARM_WIRED_LVTT;
	// The alarm runs on the real cycles: a guest that was not running still gets it on time.
	vmi_sim_rom::stolen = 7000;

	struct {
		clock_event_mode from, to;
		int call;
		std::vector<uint64_t> args;
	} cases[] = {
		{CLOCK_EVT_MODE_SHUTDOWN, CLOCK_EVT_MODE_PERIODIC, VMI_CALL_SetAlarm, {0x10100, 777000, 4000000}},
		{CLOCK_EVT_MODE_PERIODIC, CLOCK_EVT_MODE_SHUTDOWN, VMI_CALL_CancelAlarm, {0x10100}},
		{CLOCK_EVT_MODE_ONESHOT, CLOCK_EVT_MODE_SHUTDOWN, VMI_CALL_CancelAlarm, {0x10000}},
		{CLOCK_EVT_MODE_ONESHOT, CLOCK_EVT_MODE_UNUSED, VMI_CALL_CancelAlarm, {0x10000}},
		{CLOCK_EVT_MODE_SHUTDOWN, CLOCK_EVT_MODE_ONESHOT, -1, {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
		vmi_sim_rom::calls.clear();
		evt->mode = c.from;
		local_irq_disable();
		evt->set_mode(c.to, evt);
		local_irq_enable();
		std::vector<vmi_sim_rom::call_record> alarms;
		for (auto &r : vmi_sim_rom::calls)
			if (r.call != VMI_CALL_GetCycleCounter)
				alarms.push_back(r);
		if (c.call < 0) {
			EXPECT_TRUE(alarms.empty());
			continue;
		}
		ASSERT_EQ(alarms.size(), 1u);
		EXPECT_EQ(alarms[0].call, c.call);
		EXPECT_EQ(alarms[0].args, c.args);
	}

	// One-shot: the next event is the counter plus the delta, not repeating.
	evt->mode = CLOCK_EVT_MODE_ONESHOT;
	vmi_sim_rom::calls.clear();
	EXPECT_EQ(evt->set_next_event(500, evt), 0);
	ASSERT_EQ(vmi_sim_rom::calls.size(), 2u);
	EXPECT_EQ(vmi_sim_rom::calls[1].args, (std::vector<uint64_t>{0x10000, 777500, 0}));
	// A periodic device has no next event to program.
	evt->mode = CLOCK_EVT_MODE_PERIODIC;
	EXPECT_DEATH(evt->set_next_event(500, evt), "");
	// The device is the CPU's for good: the next test registers it afresh.
	list_del(&evt->list);
}

}
