// The sleep states over compiled firmware methods that leave a trace on a port: which states
// are offered, the order of _TTS and _PTS in the new and the old suspend ordering, S3 refused
// without a wake-up address, the PM1 control writes that enter S1, the D-states a device may
// take in S3 and the wake-up walks over GPEs; the "acpi_sleep=" option, the descriptors of
// the wake-up program's table and the host bridge bytes it writes back.
#include <gtest/gtest.h>

#include "fake_os.h"
#include "host_kernel.h"
#include "kit_fixture.h"

#include <asm/acpi_wakeup.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/notifier.h>
#include <quorv/reboot.h>

#include "../../../drivers/acpi/internal.h"
#include "../../../drivers/acpi/sleep.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr u32 TRACE_PORT = 0x440;
constexpr u32 PM1A_EVT = 0x600;
constexpr u32 PM1A_CNT = 0x604;
constexpr u32 GPE0 = 0xafe0;
constexpr u32 GPE0_ENABLE = GPE0 + 2;

// The trace bytes the firmware methods wrote: 0x1s _TTS(s), 0x2s _PTS(s), 0x3s _WAK(s).
std::vector<u32> trace() { return fake_os_writes_to(TRACE_PORT); }

class Sleep : public ::testing::Test {
protected:
	acpi_device devs[3]{};

	void SetUp() override
	{
		memset(fake_os.ports, 0, sizeof(fake_os.ports));
		kit_reset();
		ASSERT_EQ(kit_load_body(kit_table_body("sleep.aml")), AE_OK);
		memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
		acpi_gbl_FADT.pm1a_event_block = PM1A_EVT;
		acpi_gbl_FADT.pm1_event_length = 4;
		acpi_gbl_FADT.pm1a_control_block = PM1A_CNT;
		acpi_gbl_FADT.gpe0_block = GPE0;
		acpi_gbl_FADT.gpe0_block_length = 4;
		acpi_current_gpe_count = 16;
		fake_os.port_writes.clear();
		memset(sleep_states, 0, sizeof(sleep_states));
		acpi_target_sleep_state = 0;
		acpi_wakeup_address = 0;
	}

	void TearDown() override
	{
		for (auto &d : devs)
			if (d.wakeup_list.next)
				list_del(&d.wakeup_list);
		memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
		acpi_current_gpe_count = 0;
		pm_power_off = nullptr;
		pm_power_off_prepare = nullptr;
		// Start-up registers its restart notifier once a boot; each test is a boot.
		reboot_notifier_list.head = nullptr;
	}

	// A wake-up device on the given GPE, waking from sleep_state.
	acpi_device *waker(int i, u32 gpe, u32 sleep_state, bool run_wake, bool enabled)
	{
		acpi_device *d = &devs[i];
		d->wakeup.gpe_number = gpe;
		d->wakeup.sleep_state = sleep_state;
		d->wakeup.flags.valid = 1;
		d->wakeup.flags.run_wake = run_wake;
		d->wakeup.state.enabled = enabled;
		list_add_tail(&d->wakeup_list, &acpi_wakeup_device_list);
		return d;
	}

	u8 gpe_enables() const { return fake_os.ports[GPE0_ENABLE]; }
};

TEST_F(Sleep, OffersTheStatesTheFirmwareDescribes)
{
	ASSERT_EQ(acpi_sleep_init(), 0);
	EXPECT_NE(host_log().find("ACPI: (supports S0 S1 S3 S5)\n"), std::string::npos) << host_log();
	const u8 want[ACPI_S_STATE_COUNT] = {1, 1, 0, 1, 0, 1};
	EXPECT_EQ(memcmp(sleep_states, want, sizeof(want)), 0);
	// S5 is offered: power-off goes through it.
	EXPECT_NE(pm_power_off, nullptr);
	EXPECT_NE(pm_power_off_prepare, nullptr);
	EXPECT_TRUE(acpi_suspend_ops.valid(PM_SUSPEND_MEM));
	EXPECT_TRUE(acpi_suspend_ops.valid(PM_SUSPEND_STANDBY));
	EXPECT_FALSE(acpi_suspend_ops.valid(2));
	EXPECT_EQ(acpi_suspend(2), -EINVAL);
}

TEST_F(Sleep, PowerOffEntersS5)
{
	ASSERT_EQ(acpi_sleep_init(), 0);
	fake_os.port_writes.clear();
	pm_power_off_prepare();
	pm_power_off();
	// _PTS(5), then SLP_TYP 7 and SLP_EN on PM1a control.
	EXPECT_EQ(trace(), (std::vector<u32>{0x25}));
	u32 last = 0;
	for (auto &w : fake_os.port_writes)
		if (w.first == PM1A_CNT)
			last = w.second;
	EXPECT_EQ(last, (7u << 10) | (1u << 13));
}

// The orderings differ only in when _PTS runs: at begin (old) or at prepare_late (new).
TEST_F(Sleep, OrderingsRunPtsAtTheirPoint)
{
	struct Case {
		platform_suspend_ops *ops;
		std::vector<u32> after_begin;
	};
	ASSERT_EQ(acpi_sleep_init(), 0);
	for (Case c : {Case{&acpi_suspend_ops, {0x11}}, Case{&acpi_suspend_ops_old, {0x11, 0x21}}}) {
		fake_os.port_writes.clear();
		ASSERT_EQ(c.ops->begin(PM_SUSPEND_STANDBY), 0);
		EXPECT_EQ(trace(), c.after_begin);
		ASSERT_EQ(c.ops->prepare_late(), 0);
		ASSERT_EQ(c.ops->enter(PM_SUSPEND_STANDBY), 0);
		c.ops->wake();
		c.ops->end();
		EXPECT_EQ(trace(), (std::vector<u32>{0x11, 0x21, 0x31, 0x10}));
		EXPECT_EQ(acpi_target_sleep_state, 0u);
	}
}

TEST_F(Sleep, SuspendToRamWithoutWakeUpCodeFails)
{
	ASSERT_EQ(acpi_sleep_init(), 0);
	ASSERT_EQ(acpi_suspend_ops.begin(PM_SUSPEND_MEM), 0);
	EXPECT_EQ(acpi_suspend_ops.prepare_late(), -EFAULT);
	EXPECT_EQ(acpi_target_sleep_state, 0u);
	EXPECT_EQ(acpi_suspend_ops_old.begin(PM_SUSPEND_MEM), -EFAULT);
	EXPECT_EQ(acpi_target_sleep_state, 0u);
	// _TTS ran for each begin, _PTS never.
	EXPECT_EQ(trace(), (std::vector<u32>{0x13, 0x13}));
}

TEST_F(Sleep, StandbyWritesItsSleepType)
{
	ASSERT_EQ(acpi_sleep_init(), 0);
	ASSERT_EQ(acpi_suspend_ops.begin(PM_SUSPEND_STANDBY), 0);
	ASSERT_EQ(acpi_suspend_ops.prepare_late(), 0);
	fake_os.port_writes.clear();
	ASSERT_EQ(acpi_suspend_ops.enter(PM_SUSPEND_STANDBY), 0);
	std::vector<u32> control;
	for (auto &w : fake_os.port_writes)
		if (w.first == PM1A_CNT)
			control.push_back(w.second & ~1u);
	// The type first, then the type with SLP_EN, then back to S0's type (none here: 0).
	ASSERT_GE(control.size(), 2u);
	EXPECT_EQ(control[0], 1u << 10);
	EXPECT_EQ(control[1], (1u << 10) | (1u << 13));
	EXPECT_EQ(host_log().find("ACPI does not support"), std::string::npos);
	EXPECT_EQ(acpi_suspend_ops.begin(PM_SUSPEND_ON), -ENOSYS);
	EXPECT_NE(host_log().find("ACPI does not support this state: 0"), std::string::npos);
}

TEST_F(Sleep, DeviceStateForTheTarget)
{
	struct Case {
		const char *path;
		bool can_wake;
		int d_max, d_min;
		bool warns;
	};
	const Case cases[] = {
		{"\\_SB.DEV0", true, 1, 1, true},   // _S3W 1 above _S3D 2: warned, both 1
		{"\\_SB.DEV0", false, 3, 2, false}, // not waking: D3 allowed
		{"\\_SB.DEV1", true, 3, 1, false},
	};
	acpi_target_sleep_state = ACPI_STATE_S3;
	for (const Case &c : cases) {
		host_log_clear();
		acpi_device adev{};
		ASSERT_EQ(acpi_get_handle(nullptr, c.path, &adev.handle), AE_OK);
		adev.wakeup.state.enabled = 1;
		adev.wakeup.sleep_state = ACPI_STATE_S3;
		int d_min = -1;
		EXPECT_EQ(acpi_device_sleep_dstate(&adev, c.can_wake, &d_min), c.d_max) << c.path;
		EXPECT_EQ(d_min, c.d_min) << c.path;
		EXPECT_EQ(host_log().find("ACPI: Wrong value from _S3W") != std::string::npos, c.warns) << c.path;
	}
}

// Entering S3: a wanted ordinary waker's GPE is armed; an unwanted run-time waker is set aside
// (not armed) and comes back on waking; a wanted one stays a waker.
TEST_F(Sleep, WakeUpWalksArmAndRestoreGpes)
{
	waker(0, 3, ACPI_STATE_S3, false, true);   // wanted, ordinary
	waker(1, 4, ACPI_STATE_S1, true, true);    // run-wake, cannot wake from S3
	waker(2, 5, ACPI_STATE_S4, false, false);  // not enabled
	// The run-time waker as start-up leaves it: a wake-and-run GPE, enabled.
	acpi_set_gpe_type(nullptr, 4, ACPI_GPE_TYPE_WAKE_RUN);
	acpi_enable_gpe(nullptr, 4);
	EXPECT_EQ(gpe_enables(), 1u << 4);
	acpi_disable_all_gpes();
	acpi_enable_wakeup_device(ACPI_STATE_S3);
	EXPECT_EQ(gpe_enables(), 1u << 3);
	acpi_enable_all_wakeup_gpes();
	EXPECT_EQ(gpe_enables(), 1u << 3) << "the set-aside run-time waker must not wake the machine";
	acpi_disable_wakeup_device(ACPI_STATE_S3);
	EXPECT_EQ(gpe_enables(), 1u << 4);
}

TEST_F(Sleep, PreparedWakerIsArmed)
{
	acpi_device *a = waker(0, 3, ACPI_STATE_S3, false, false);
	acpi_enable_wakeup_device(ACPI_STATE_S3);
	EXPECT_EQ(gpe_enables() & (1u << 3), 0u) << "a disabled waker stays off";
	a->wakeup.prepare_count = 1;
	acpi_enable_wakeup_device(ACPI_STATE_S3);
	EXPECT_EQ(gpe_enables() & (1u << 3), 1u << 3) << "a prepared waker is armed";
}

// Items are matched by their start; blanks and tabs after a comma are skipped, anything else
// unknown is passed over.
TEST(AcpiSleepOption, SetsTheWakeUpFlags)
{
	struct Case {
		const char *text;
		unsigned long flags;
	};
	for (Case c : {Case{"s3_bios,s3_mode", 3}, Case{"s3_beep, s4_nonvs", 4}, Case{"s3_mode,\t, s3_bios", 3},
		     Case{"s3_modes", 2}, Case{"bogus,s3_beep", 4}, Case{"bogus s3_bios", 0}, Case{"", 0}}) {
		acpi_realmode_flags = 0;
		char text[32];
		snprintf(text, sizeof(text), "%s", c.text);
		EXPECT_EQ(acpi_sleep_setup(text), 1) << c.text;
		EXPECT_EQ(acpi_realmode_flags, c.flags) << c.text;
	}
	acpi_realmode_flags = 0;
}

// A 16-bit segment of 4 GiB at the copy's address: the base split over three fields, limit
// 0xfffff in 4 KiB units.
TEST(AcpiSleepOption, WakeUpTableDescriptors)
{
	EXPECT_EQ(wakeup_gdt_descriptor(0x12345678, 0x9b), 0x128f9b345678ffffULL);
	EXPECT_EQ(wakeup_gdt_descriptor(0x0009f000, 0x93), 0x008f9309f000ffffULL);
}

// The shadow-RAM control of the two known host bridges is recorded from its first register on;
// any other bridge gets an empty record, even over a stale one.
TEST(AcpiSleepOption, RecordsTheHostBridgeShadowControl)
{
	struct Case {
		u32 bridge_id;
		u32 address;
		u8 count;
	};
	static u8 config[256];
	for (unsigned i = 0; i < sizeof(config); i++)
		config[i] = (u8)(i ^ 0x5a);
	for (Case c : {Case{0x12378086, 0x80000059, 7}, Case{0x29c08086, 0x80000090, 7}, Case{0x71908086, 0, 0},
		     Case{0xffffffff, 0, 0}}) {
		wakeup_shadow ws;
		memset(&ws, 0xee, sizeof(ws));
		wakeup_shadow_save(&ws, c.bridge_id, [](u8 offset) { return config[offset]; });
		EXPECT_EQ(ws.address, c.address) << std::hex << c.bridge_id;
		EXPECT_EQ(ws.count, c.count) << std::hex << c.bridge_id;
		for (unsigned i = 0; i < WAKEUP_SHADOW_MAX; i++)
			EXPECT_EQ(ws.values[i], i < c.count ? config[(c.address & 0xff) + i] : 0) << std::hex << c.bridge_id;
	}
}

}  // namespace
