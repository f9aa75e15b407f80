// The "clocksource" system device: the current and available sources as text, and naming a
// source by writing its name.
#include <string>

#include "../time/time_fixture.h"
#include "sysfs_files_host.h"

#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/sched.h>
#include <quorv/sysdev.h>
#include <quorv/ve.h>

#include <asm/page_types.h>

namespace {

// Checks the sysfs text of the clock source device against the kernel state behind it:
// curr_clocksource, override_name and timekeeper.clock. The fixture boots on jiffies, registers
// three clocks rated 300, 250 and 110, then builds the kobject tree from the devices set down to
// the device. Tests call clocksource_done_booting() before they expect a rated clock to be
// current. The tree hangs off globals that outlive a test, so TearDown takes it apart again.
class ClockSourceSysfs : public TimeTest {
protected:
	test_clock tsc, hpet, pit;

	void SetUp() override
	{
		TimeTest::SetUp();
		boot(0);
		init_jiffies_clocksource();
		test_clock_init(&tsc, "tsc", 300, CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES);
		test_clock_init(&hpet, "hpet", 250, CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES);
		test_clock_init(&pit, "pit", 110, 0);
		clocksource_register(&tsc.cs);
		clocksource_register(&hpet.cs);
		clocksource_register(&pit.cs);

		current->ve_task_info.exec_env = &ve0;
		ve0.devices_kset = kset_create_and_add("devices", nullptr, nullptr);
		ASSERT_NE(ve0.devices_kset, nullptr);
		ASSERT_EQ(system_bus_init(), 0);
		// These globals still hold the state of the previous test's registration; it is zeroed
		// before init_clocksource_sysfs() registers them again.
		clocksource_sysclass.kset = {};
		clocksource_sysclass.drivers = {};
		device_clocksource.kobj = {};
		ASSERT_EQ(init_clocksource_sysfs(), 0);
	}
	void TearDown() override
	{
		// Undone in the reverse order of SetUp, so the device and its class go before the sets
		// above them.
		sysdev_unregister(&device_clocksource);
		sysdev_class_unregister(&clocksource_sysclass);
		kset_unregister(system_kset);
		system_kset = nullptr;
		kset_unregister(ve0.devices_kset);
		ve0.devices_kset = nullptr;
		TimeTest::TearDown();
	}

	std::string read(const char *file) { return host_sysfs_read(&device_clocksource.kobj, file); }
	long write(const char *file, const std::string &text)
	{
		// Passed as a C string, so an embedded zero byte would cut the text short.
		return host_sysfs_write(&device_clocksource.kobj, file, text.c_str());
	}
};

TEST_F(ClockSourceSysfs, DeviceAndFilesExist)
{
	EXPECT_EQ(kobject_name(&device_clocksource.kobj), std::string("clocksource0"));
	EXPECT_TRUE(host_sysfs_has(&device_clocksource.kobj, "current_clocksource"));
	EXPECT_TRUE(host_sysfs_has(&device_clocksource.kobj, "available_clocksource"));
	// Nobody writes the list of available sources.
	EXPECT_LT(write("available_clocksource", "hpet"), 0);
}

TEST_F(ClockSourceSysfs, ReadsFollowTheSelectionAndTheList)
{
	// Before late boot timekeeping runs on the default clock.
	EXPECT_EQ(read("current_clocksource"), "jiffies\n");
	clocksource_done_booting();
	EXPECT_EQ(read("current_clocksource"), "tsc\n");
	EXPECT_EQ(read("available_clocksource"), "tsc hpet pit jiffies \n");

	// A CPU in one-shot mode is offered only the sources fit for high resolution.
	tick_get_device(0)->mode = TICKDEV_MODE_ONESHOT;
	// pit was registered with flags 0, without CLOCK_SOURCE_VALID_FOR_HRES, and drops out together
	// with jiffies.
	EXPECT_EQ(read("available_clocksource"), "tsc hpet \n");
}

TEST_F(ClockSourceSysfs, WritesNameTheSource)
{
	clocksource_done_booting();
	// One character too many: the longest name accepted has CS_NAME_LEN - 1.
	const std::string long_name(CS_NAME_LEN, 'x');
	struct {
		std::string text;
		long result;
		// Null for a refused write, where pit stays selected.
		const char *selected;
		// The override_name expected after an accepted write; null leaves it unchecked.
		const char *kept;
	} cases[] = {
		{"hpet\n", 5, "hpet", "hpet"},
		{"pit", 3, "pit", "pit"},
		{"jiffies\n", 8, "jiffies", "jiffies"},
		// Only one newline is dropped, so this names no source.
		{"hpet\n\n", 6, "tsc", "hpet\n"},
		{"nosuch\n", 7, "tsc", "nosuch"},
		{"\x01\xff garbage", 10, "tsc", "\x01\xff garbage"},
		// Empty: back to the best rated.
		{"\n", 1, "tsc", ""},
		{long_name.substr(0, CS_NAME_LEN - 1), CS_NAME_LEN - 1, "tsc", nullptr},
		{long_name, -EINVAL, nullptr, nullptr},
		{long_name + "\n", -EINVAL, nullptr, nullptr},
		{std::string(PAGE_SIZE - 1, 'y'), -EINVAL, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		// Starting from pit tells the outcomes apart: a refused write stays on pit, while an
		// unknown or empty name falls back to tsc.
		write("current_clocksource", "pit\n");
		ASSERT_EQ(curr_clocksource, &pit.cs);
		EXPECT_EQ(write("current_clocksource", c.text), c.result) << c.text;
		const char *selected = c.selected ? c.selected : "pit";
		EXPECT_EQ(std::string(curr_clocksource->name), selected) << c.text;
		EXPECT_EQ(read("current_clocksource"), std::string(selected) + "\n") << c.text;
		// A refused write leaves the override as it was.
		const char *kept = c.result < 0 ? "pit" : c.kept;
		if (kept) {
			EXPECT_EQ(std::string(override_name), kept) << c.text;
		}
		EXPECT_EQ(timekeeper.clock, curr_clocksource) << c.text;
	}
}

TEST_F(ClockSourceSysfs, UnfitOverrideIsDroppedInOneShotMode)
{
	clocksource_done_booting();
	tick_get_device(0)->mode = TICKDEV_MODE_ONESHOT;
	// All 4 bytes are reported as written although the source is turned down: the rejection shows
	// only in the log, the emptied override and tsc staying current.
	EXPECT_EQ(write("current_clocksource", "pit\n"), 4);
	EXPECT_EQ(curr_clocksource, &tsc.cs);
	EXPECT_EQ(override_name[0], 0);
	EXPECT_NE(host_log().find("<4>Override clocksource pit is not HRT compatible. Cannot switch while in "
				  "HRT/NOHZ mode\n"),
		  std::string::npos)
		<< host_log();

	EXPECT_EQ(write("current_clocksource", "hpet\n"), 5);
	EXPECT_EQ(curr_clocksource, &hpet.cs);
}

TEST_F(ClockSourceSysfs, AvailableListStaysWithinAPage)
{
	// Enough long-named sources to overflow one page.
	static char names[200][40];
	static test_clock many[200];
	// Each name has 34 characters and a space follows it in the list, so 200 of them need 7000
	// bytes, more than a 4096-byte page. Rating 50 sorts them behind pit.
	for (int i = 0; i < 200; i++) {
		snprintf(names[i], sizeof(names[i]), "source-with-a-rather-long-name-%03d", i);
		test_clock_init(&many[i], names[i], 50, 0);
		clocksource_register(&many[i].cs);
	}
	std::string text = read("available_clocksource");
	EXPECT_LT(text.size(), PAGE_SIZE);
	EXPECT_EQ(text.back(), '\n');
	// Searching backwards from position 0 makes this a prefix test: the cut falls at the end of
	// the list, not among the best rated.
	EXPECT_EQ(text.rfind("tsc hpet pit ", 0), 0u);
	for (int i = 0; i < 200; i++)
		clocksource_unregister(&many[i].cs);
}

} // namespace
