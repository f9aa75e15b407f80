// Power resources over a compiled SSDT whose _ON/_OFF leave a trace on a port: holders counted
// by handle, _OFF only when the last lets go, transitions that keep shared resources on, the
// state inferred from the resource lists, and wake-up armed through _DSW, _PSW or neither.
#include <gtest/gtest.h>

#include "fake_os.h"
#include "host_kernel.h"
#include "kit_fixture.h"

#include <quorv/acpi/acpi_bus.h>
#include <quorv/errno.h>
#include <quorv/slab.h>

#include "../../../drivers/acpi/internal.h"
#include "../../../drivers/acpi/power.h"
#include "../../../drivers/acpi/sleep.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr u32 TRACE_PORT = 0x440;

class Power : public ::testing::Test {
protected:
	acpi_device res_dev[2]{};
	acpi_power_resource res[2]{};
	acpi_device devs[4]{};
	acpi_handle pra = nullptr, prb = nullptr;

	void SetUp() override
	{
		kit_reset();
		ASSERT_EQ(kit_load_body(kit_table_body("power.aml")), AE_OK);
		ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.PRA", &pra), AE_OK);
		ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.PRB", &prb), AE_OK);
		acpi_handle handles[2] = {pra, prb};
		for (int i = 0; i < 2; i++) {
			res_dev[i].handle = handles[i];
			res_dev[i].driver_data = &res[i];
			res[i].device = &res_dev[i];
			mutex_init(&res[i].resource_lock);
			INIT_LIST_HEAD(&res[i].reference);
			ASSERT_EQ(acpi_attach_data(handles[i], acpi_bus_data_handler, &res_dev[i]), AE_OK);
		}
		const char *paths[4] = {"\\_SB.DEV1", "\\_SB.DEV2", "\\_SB.DEV3", "\\_SB.DEV4"};
		for (int i = 0; i < 4; i++) {
			ASSERT_EQ(acpi_get_handle(nullptr, paths[i], &devs[i].handle), AE_OK);
			devs[i].wakeup.flags.valid = 1;
			devs[i].wakeup.resources = {1, {pra}};
		}
		devs[0].power.states[ACPI_STATE_D0].resources = {2, {pra, prb}};
		devs[0].power.states[ACPI_STATE_D3].resources = {1, {prb}};
		devs[0].power.state = ACPI_STATE_D3;
		fake_os.port_writes.clear();
	}

	void TearDown() override
	{
		for (auto &r : res) {
			while (!list_empty(&r.reference)) {
				acpi_power_reference *ref = list_first_entry(&r.reference, acpi_power_reference, node);
				list_del(&ref->node);
				kfree(ref);
			}
		}
	}

	// The marks since the last call.
	std::vector<u32> trace()
	{
		std::vector<u32> out = fake_os_writes_to(TRACE_PORT);
		fake_os.port_writes.clear();
		return out;
	}

	int holders(int r)
	{
		int n = 0;
		list_head *node;
		list_for_each(node, &res[r].reference)
			n++;
		return n;
	}
};

TEST_F(Power, HoldersAreCountedByHandle)
{
	acpi_device twin{};  // another record of DEV1's handle
	twin.handle = devs[0].handle;
	EXPECT_EQ(acpi_power_on(pra, &devs[0]), 0);
	EXPECT_EQ(acpi_power_on(pra, &twin), 0);
	EXPECT_EQ(acpi_power_on(pra, &devs[1]), 0);
	// _ON every time, one reference per handle.
	EXPECT_EQ(trace(), (std::vector<u32>{0xa1, 0xa1, 0xa1}));
	EXPECT_EQ(holders(0), 2);
	EXPECT_EQ(res_dev[0].power.state, ACPI_STATE_D0);

	// Another holder remains: no _OFF, also for a device that held nothing.
	EXPECT_EQ(acpi_power_off_device(pra, &devs[2]), 0);
	EXPECT_EQ(acpi_power_off_device(pra, &twin), 0);
	EXPECT_TRUE(trace().empty());
	EXPECT_EQ(acpi_power_off_device(pra, &devs[1]), 0);
	EXPECT_EQ(trace(), (std::vector<u32>{0xa0}));
	EXPECT_EQ(res_dev[0].power.state, ACPI_STATE_D3);
	// Nobody holds it: a stranger's switch-off runs _OFF again.
	EXPECT_EQ(acpi_power_off_device(pra, &devs[2]), 0);
	EXPECT_EQ(trace(), (std::vector<u32>{0xa0}));

	// Not a power resource.
	EXPECT_EQ(acpi_power_on(devs[2].handle, &devs[0]), -ENODEV);
}

TEST_F(Power, TransitionsKeepSharedResourcesOn)
{
	// D3 -> D0: PRA and PRB on; PRB, in both lists, stays on.
	EXPECT_EQ(acpi_power_transition(&devs[0], ACPI_STATE_D0), 0);
	EXPECT_EQ(trace(), (std::vector<u32>{0xa1, 0xb1}));
	EXPECT_EQ(devs[0].power.state, ACPI_STATE_D0);
	EXPECT_EQ(holders(0), 1);
	EXPECT_EQ(holders(1), 1);

	// To the current state: on again, nothing off.
	EXPECT_EQ(acpi_power_transition(&devs[0], ACPI_STATE_D0), 0);
	EXPECT_EQ(trace(), (std::vector<u32>{0xa1, 0xb1}));

	// D0 -> D3: PRB on, PRA off.
	EXPECT_EQ(acpi_power_transition(&devs[0], ACPI_STATE_D3), 0);
	EXPECT_EQ(trace(), (std::vector<u32>{0xb1, 0xa0}));
	EXPECT_EQ(holders(0), 0);
	EXPECT_EQ(holders(1), 1);

	// Unknown current state or a state out of range: refused, nothing switched.
	devs[0].power.state = ACPI_STATE_UNKNOWN;
	EXPECT_EQ(acpi_power_transition(&devs[0], ACPI_STATE_D0), -ENODEV);
	EXPECT_EQ(acpi_power_transition(&devs[0], 4), -EINVAL);
	EXPECT_TRUE(trace().empty());

	// A resource that cannot be found leaves the state unknown.
	devs[1].power.state = ACPI_STATE_D3;
	devs[1].power.states[ACPI_STATE_D0].resources = {1, {devs[2].handle}};
	EXPECT_EQ(acpi_power_transition(&devs[1], ACPI_STATE_D0), -ENODEV);
	EXPECT_EQ(devs[1].power.state, ACPI_STATE_UNKNOWN);
}

TEST_F(Power, StateInferredFromTheLists)
{
	// PRA off, PRB on: D0's list is not all on, D1 and D2 have none.
	EXPECT_EQ(acpi_power_get_inferred_state(&devs[0]), 0);
	EXPECT_EQ(devs[0].power.state, ACPI_STATE_D3);
	acpi_power_on(pra, &devs[1]);
	EXPECT_EQ(acpi_power_get_inferred_state(&devs[0]), 0);
	EXPECT_EQ(devs[0].power.state, ACPI_STATE_D0);
	// A resource whose _STA cannot be read.
	devs[0].power.states[ACPI_STATE_D0].resources = {1, {devs[2].handle}};
	EXPECT_EQ(acpi_power_get_inferred_state(&devs[0]), -ENODEV);
	EXPECT_EQ(devs[0].power.state, ACPI_STATE_UNKNOWN);
	EXPECT_EQ(acpi_power_get_inferred_state(nullptr), -EINVAL);
}

TEST_F(Power, WakeUpArmsThroughDswPswOrNothing)
{
	struct Case {
		int dev;
		std::vector<u32> arm, disarm;
	};
	for (const Case &c : {Case{0, {0xa1, 0xd1}, {0xd0, 0xa0}}, Case{1, {0xa1, 0xe1}, {0xe0, 0xa0}},
		     Case{2, {0xa1}, {0xa0}}}) {
		acpi_device *d = &devs[c.dev];
		EXPECT_EQ(acpi_enable_wakeup_device_power(d, 3), 0);
		EXPECT_EQ(trace(), c.arm) << c.dev;
		// Nested: only the outermost pair reaches the firmware.
		EXPECT_EQ(acpi_enable_wakeup_device_power(d, 3), 0);
		EXPECT_EQ(acpi_disable_wakeup_device_power(d), 0);
		EXPECT_TRUE(trace().empty()) << c.dev;
		EXPECT_EQ(acpi_disable_wakeup_device_power(d), 0);
		EXPECT_EQ(trace(), c.disarm) << c.dev;
		// Unbalanced: still disarms, the count stays at 0.
		EXPECT_EQ(acpi_disable_wakeup_device_power(d), 0);
		EXPECT_EQ(d->wakeup.prepare_count, 0);
		EXPECT_EQ(trace(), c.disarm) << c.dev;
	}

	// A failing _DSW: the device can no longer wake.
	acpi_device *bad = &devs[3];
	EXPECT_EQ(acpi_enable_wakeup_device_power(bad, 3), -ENODEV);
	EXPECT_NE(host_log().find("ACPI: _DSW execution failed\n"), std::string::npos);
	EXPECT_EQ(bad->wakeup.flags.valid, 0);
	EXPECT_EQ(bad->wakeup.prepare_count, 0);
	EXPECT_EQ(acpi_enable_wakeup_device_power(bad, 3), -EINVAL);
	EXPECT_EQ(acpi_disable_wakeup_device_power(bad), -EINVAL);
	acpi_power_off_device(pra, bad);
}

}  // namespace
