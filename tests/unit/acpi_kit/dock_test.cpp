// Docking stations over a compiled SSDT whose _DCK, _LCK and _EJ0 leave a trace on a port: the
// station and the ATA bay found with their dependents, a dock and what a second bus check or an
// undock within the second after it does, a device check that means undock, the delayed undock
// of "acpi.immediate_undock=0" and of an ATA bay, and the order of the dependents' callbacks.
#include <gtest/gtest.h>

#include "fake_os.h"
#include "host_kernel.h"
#include "kit_buses.h"
#include "kit_fixture.h"

#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/dock.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/platform_device.h>

#include <string>
#include <vector>

namespace {

constexpr u32 TRACE_PORT = 0x440;

std::vector<std::string> calls;

void on_hotplug(acpi_handle, u32 event, void *context)
{
	calls.push_back(std::string(static_cast<const char *>(context)) + " handler " + std::to_string(event));
}

void on_uevent(acpi_handle, u32 event, void *context)
{
	calls.push_back(std::string(static_cast<const char *>(context)) + " uevent " + std::to_string(event));
}

const acpi_dock_ops ops = {on_hotplug, on_uevent};

class Dock : public ::testing::Test {
protected:
	dock_station *station = nullptr, *bay = nullptr;

	void SetUp() override
	{
		// The stations' "dock" devices sit on the platform bus, the dependents' objects on the
		// bus "acpi": both set up once a program.
		ASSERT_TRUE(kit_buses_up());
		kit_reset();
		ASSERT_EQ(kit_load_body(kit_table_body("dock.aml")), AE_OK);
		host_log_clear();
		calls.clear();
		immediate_undock = true;
		ASSERT_EQ(dock_init(), 0);
		dock_station *ds;
		list_for_each_entry(ds, &dock_stations, sibling)
			(ds->flags & DOCK_IS_DOCK ? station : bay) = ds;
		ASSERT_NE(station, nullptr);
		ASSERT_NE(bay, nullptr);
		// Start-up is long past.
		station->last_dock_time = bay->last_dock_time = jiffies - 2 * HZ;
		fake_os.port_writes.clear();
	}

	void TearDown() override
	{
		// The objects docking made go with the namespace.
		for (dock_station *ds : {station, bay}) {
			dock_dependent_device *dd;
			list_for_each_entry(dd, &ds->dependent_devices, list) {
				acpi_device *dev;
				if (!acpi_bus_get_device(dd->handle, &dev))
					acpi_bus_trim(dev, 1);
			}
		}
		dock_exit();
		immediate_undock = true;
	}

	static acpi_handle object(const char *path)
	{
		acpi_handle h = nullptr;
		EXPECT_EQ(acpi_get_handle(nullptr, path, &h), AE_OK) << path;
		return h;
	}

	static std::vector<u32> trace()
	{
		std::vector<u32> out = fake_os_writes_to(TRACE_PORT);
		fake_os.port_writes.clear();
		return out;
	}
};

TEST_F(Dock, StationAndBayWithTheirDependents)
{
	EXPECT_NE(host_log().find("ACPI: ACPI Dock Station Driver: 2 docks/bays found\n"), std::string::npos)
		<< host_log();
	EXPECT_EQ(station->flags, (u32)DOCK_IS_DOCK);
	EXPECT_EQ(bay->flags, (u32)DOCK_IS_ATA);
	struct {
		const char *path;
		int dock_device;
		int registers;
	} cases[] = {
		{"\\_SB.DEV0", 1, 0},          // its _EJD names the station
		{"\\_SB.DEV0.DEV1", 1, 0},     // through its parent's
		{"\\_SB.DEV2", 1, 0},          // the bay's
		{"\\_SB.DEV3", 0, -EINVAL},    // nobody's
		{"\\_SB.DCK1", 1, 0},          // a station is its own last dependent
	};
	for (auto &c : cases) {
		acpi_handle h = object(c.path);
		EXPECT_EQ(is_dock_device(h), c.dock_device) << c.path;
		EXPECT_EQ(register_hotplug_dock_device(h, &ops, const_cast<char *>(c.path)), c.registers) << c.path;
		unregister_hotplug_dock_device(h);
	}
	// The station comes last in its own list.
	auto *last = list_entry(station->dependent_devices.prev, dock_dependent_device, list);
	EXPECT_EQ(last->handle, station->handle);
}

// A bus check docks; a second one and an undock within the second after it do nothing.
TEST_F(Dock, DockThenTheBusySecond)
{
	ASSERT_EQ(register_hotplug_dock_device(object("\\_SB.DEV0"), &ops, const_cast<char *>("DEV0")), 0);
	dock_notify(station, ACPI_NOTIFY_BUS_CHECK);
	EXPECT_EQ(trace(), (std::vector<u32>{0xd1, 0xc1})) << "_DCK(1), then _LCK(1)";
	EXPECT_NE(host_log().find("ACPI: \\_SB_.DCK1 - docking\n"), std::string::npos) << host_log();
	EXPECT_EQ(calls, (std::vector<std::string>{"DEV0 handler 0", "DEV0 uevent 0"}));
	EXPECT_EQ(station->flags & (DOCK_DOCKING | DOCK_UNDOCKING), 0u);

	calls.clear();
	dock_notify(station, ACPI_NOTIFY_BUS_CHECK);
	dock_notify(station, ACPI_NOTIFY_EJECT_REQUEST);
	EXPECT_EQ(trace(), std::vector<u32>{}) << "busy for a second after the dock";
	EXPECT_EQ(calls, std::vector<std::string>{});
}

// On a station with _DCK a device check asks for an undock, done at once: callbacks told first
// (uevent before the handler), then _DCK(0), _LCK(0) and _EJ0.
TEST_F(Dock, DeviceCheckOnAStationUndocks)
{
	dock_notify(station, ACPI_NOTIFY_BUS_CHECK);
	station->last_dock_time = jiffies - 2 * HZ;
	trace();
	ASSERT_EQ(register_hotplug_dock_device(object("\\_SB.DEV0"), &ops, const_cast<char *>("DEV0")), 0);
	dock_notify(station, ACPI_NOTIFY_DEVICE_CHECK);
	EXPECT_EQ(trace(), (std::vector<u32>{0xd0, 0xc0, 0xe0}));
	EXPECT_EQ(calls, (std::vector<std::string>{"DEV0 uevent 3", "DEV0 handler 3"}));
	EXPECT_EQ(station->flags & DOCK_UNDOCKING, 0u) << "the station is gone: undocked";
}

// An eject request that is not carried out at once: user space hears of it and undocks later.
TEST_F(Dock, DelayedUndocks)
{
	struct {
		const char *what;
		bool immediate;
		bool use_bay;
	} cases[] = {
		{"acpi.immediate_undock=0", false, false},
		{"an ATA bay always waits", true, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		immediate_undock = c.immediate;
		dock_station *ds = c.use_bay ? bay : station;
		ASSERT_EQ(register_hotplug_dock_device(ds->handle, &ops, const_cast<char *>("self")), 0);
		calls.clear();
		dock_notify(ds, ACPI_NOTIFY_EJECT_REQUEST);
		EXPECT_EQ(trace(), std::vector<u32>{});
		EXPECT_EQ(calls, std::vector<std::string>{"self uevent 3"});
		EXPECT_TRUE(ds->flags & DOCK_UNDOCKING);
		unregister_hotplug_dock_device(ds->handle);
	}
	EXPECT_EQ(trace(), std::vector<u32>{});
}

TEST_F(Dock, UnknownEventIsReported)
{
	dock_notify(station, 7);
	EXPECT_NE(host_log().find("ACPI: Unknown dock event 7\n"), std::string::npos) << host_log();
	EXPECT_EQ(trace(), std::vector<u32>{});
}

}  // namespace
