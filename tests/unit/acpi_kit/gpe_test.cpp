// General-purpose events of both FADT blocks: block 1 numbered from its base with the numbers
// between the blocks refused, a block 1 inside block 0's numbers dropped, the SCI running a
// block-1 method, and wake GPEs (named by a _PRW) left off while running, armed for a sleep, or
// kept on with the wake GPEs always on.
#include <gtest/gtest.h>

#include "fake_os.h"
#include "host_kernel.h"
#include "kit_fixture.h"

#include <quorv/acpi/kit_handlers.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" u8 acpi_gbl_leave_wake_gpes_disabled;

namespace {

constexpr u32 TRACE_PORT = 0x440;
constexpr u32 GPE0 = 0xafe0;  // 2 status + 2 enable registers: GPEs 0x00-0x0f
constexpr u32 GPE1 = 0xb000;  // the same size, from GPE1_BASE
constexpr u32 GPE1_BASE = 0x20;

u32 no_handler(void *) { return ACPI_INTERRUPT_HANDLED; }

class Gpe : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(fake_os.ports, 0, sizeof(fake_os.ports));
		fake_os.queued.clear();
		fake_os.gpes_counted.clear();
		fake_os.sci = nullptr;
		kit_reset();
		ASSERT_EQ(kit_load_body(kit_table_body("gpe.aml")), AE_OK);
		memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
		acpi_gbl_FADT.sci_interrupt = 9;
		acpi_gbl_FADT.gpe0_block = GPE0;
		acpi_gbl_FADT.gpe0_block_length = 4;
		acpi_gbl_FADT.gpe1_block = GPE1;
		acpi_gbl_FADT.gpe1_block_length = 4;
		acpi_gbl_FADT.gpe1_base = GPE1_BASE;
		host_log_clear();
	}

	void TearDown() override
	{
		acpi_gbl_leave_wake_gpes_disabled = 1;
		memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
		acpi_current_gpe_count = 0;
	}

	void start()
	{
		ASSERT_EQ(acpi_enable_subsystem(ACPI_NO_ACPI_ENABLE | ACPI_NO_HARDWARE_INIT), AE_OK);
		// Start-up clears the status registers by writing ones; the fake ports keep what is written.
		for (u32 port : {GPE0, GPE0 + 1, GPE1, GPE1 + 1})
			fake_os.ports[port] = 0;
		fake_os.port_writes.clear();
	}

	u8 port(u32 p) const { return fake_os.ports[p]; }

	acpi_event_status status(u32 gpe)
	{
		acpi_event_status s = 0;
		EXPECT_EQ(acpi_get_gpe_status(nullptr, gpe, &s), AE_OK) << gpe;
		return s;
	}
};

// Each GPE number reaches the bit of its own block's register pair.
TEST_F(Gpe, NumbersMapToTheirBlocksRegisters)
{
	start();
	EXPECT_EQ(acpi_current_gpe_count, GPE1_BASE + 16);
	struct {
		u32 gpe;
		u32 status_port;
		u8 mask;
	} cases[] = {
		{0x00, GPE0, 0x01}, {0x0f, GPE0 + 1, 0x80}, {0x20, GPE1, 0x01},
		{0x2b, GPE1 + 1, 0x08}, {0x2f, GPE1 + 1, 0x80},
	};
	for (auto &c : cases) {
		u32 enable_port = c.status_port + 2;
		fake_os.ports[enable_port] = 0;
		ASSERT_EQ(acpi_enable_gpe(nullptr, c.gpe), AE_OK) << c.gpe;
		EXPECT_EQ(port(enable_port), c.mask) << c.gpe;
		EXPECT_TRUE(status(c.gpe) & ACPI_EVENT_FLAG_ENABLED) << c.gpe;
		fake_os.port_writes.clear();
		ASSERT_EQ(acpi_clear_gpe(nullptr, c.gpe), AE_OK);
		EXPECT_EQ(fake_os_writes_to(c.status_port), std::vector<u32>{c.mask}) << c.gpe;
		ASSERT_EQ(acpi_disable_gpe(nullptr, c.gpe), AE_OK);
		EXPECT_EQ(port(enable_port), 0) << c.gpe;
	}
	// Between the blocks and past the last one there is no event.
	for (u32 gpe : {0x10u, 0x1fu, 0x30u, 0xffu}) {
		acpi_event_status s;
		EXPECT_EQ(acpi_enable_gpe(nullptr, gpe), AE_BAD_PARAMETER) << gpe;
		EXPECT_EQ(acpi_get_gpe_status(nullptr, gpe, &s), AE_BAD_PARAMETER) << gpe;
		EXPECT_EQ(acpi_set_gpe_type(nullptr, gpe, ACPI_GPE_TYPE_WAKE), AE_BAD_PARAMETER) << gpe;
		EXPECT_EQ(acpi_install_gpe_handler(nullptr, gpe, ACPI_GPE_LEVEL_TRIGGERED, no_handler, nullptr),
			AE_BAD_PARAMETER) << gpe;
	}
}

TEST_F(Gpe, BlockOneInsideBlockZeroIsDropped)
{
	acpi_gbl_FADT.gpe1_base = 0x08;
	start();
	EXPECT_EQ(acpi_current_gpe_count, 16u);
	EXPECT_NE(host_log().find("ACPI: GPE0 block (GPE 0 to 15) overlaps the GPE1 block (GPE 8 to 23) - Ignoring GPE1\n"),
		std::string::npos) << host_log();
	// GPE 8 stays block 0's.
	ASSERT_EQ(acpi_enable_gpe(nullptr, 8), AE_OK);
	EXPECT_EQ(port(GPE0 + 3), 0x01);
	EXPECT_EQ(port(GPE1 + 2), 0);
}

// A block 1 alone (no block 0) serves its numbers; a block running past GPE 255 is cut there.
TEST_F(Gpe, BlockOneAloneAndCutAtTheLastNumber)
{
	acpi_gbl_FADT.gpe0_block = 0;
	acpi_gbl_FADT.gpe0_block_length = 0;
	acpi_gbl_FADT.gpe1_base = 0xf8;
	acpi_gbl_FADT.gpe1_block_length = 8;
	start();
	EXPECT_EQ(acpi_current_gpe_count, 0x100u);
	ASSERT_EQ(acpi_enable_gpe(nullptr, 0xff), AE_OK);
	// One register survives: its enable register follows the one status register.
	EXPECT_EQ(port(GPE1 + 1), 0x80);
	EXPECT_EQ(acpi_enable_gpe(nullptr, 0x02), AE_BAD_PARAMETER);
}

// The SCI finds a block-1 event, counts it by its number and runs its level method, which
// clears and re-enables it.
TEST_F(Gpe, SciRunsTheBlockOneMethod)
{
	start();
	ASSERT_NE(fake_os.sci, nullptr);
	EXPECT_EQ(port(GPE1 + 2), 0x02) << "the run-time method's GPE 0x21 is enabled";
	fake_os.ports[GPE1] = 0x02;
	EXPECT_EQ(fake_os.sci(nullptr), 1u);
	EXPECT_EQ(fake_os.gpes_counted, std::vector<u32>{0x21});
	EXPECT_EQ(port(GPE1 + 2), 0) << "off while its method waits";
	fake_os_run_queued();
	EXPECT_EQ(fake_os_writes_to(TRACE_PORT), std::vector<u32>{0x21});
	EXPECT_EQ(fake_os_writes_to(GPE1), std::vector<u32>{0x02});
	EXPECT_EQ(port(GPE1 + 2), 0x02);
	// Status without enable is not an event.
	fake_os.ports[GPE1] = 0x04;
	EXPECT_EQ(fake_os.sci(nullptr), 0u);
}

// GPE 0x22, named by WAK1's _PRW, has a method but stays off while the machine runs; enabling
// arms it for the next sleep only.
TEST_F(Gpe, WakeGpeIsArmedNotEnabled)
{
	start();
	EXPECT_EQ(port(GPE1 + 2), 0x02);
	EXPECT_EQ(status(0x22), ACPI_EVENT_FLAG_HANDLE);
	ASSERT_EQ(acpi_enable_gpe(nullptr, 0x22), AE_OK);
	EXPECT_EQ(port(GPE1 + 2), 0x02);
	EXPECT_EQ(status(0x22), ACPI_EVENT_FLAG_HANDLE | ACPI_EVENT_FLAG_WAKE_ENABLED);

	// Around a sleep: everything off, then the armed wake GPE alone, then the run-time ones back.
	acpi_disable_all_gpes();
	EXPECT_EQ(port(GPE0 + 2), 0);
	EXPECT_EQ(port(GPE1 + 2), 0);
	acpi_enable_all_wakeup_gpes();
	EXPECT_EQ(port(GPE0 + 2), 0);
	EXPECT_EQ(port(GPE1 + 2), 0x04);
	acpi_enable_all_runtime_gpes();
	EXPECT_EQ(port(GPE0 + 2), 0x04);
	EXPECT_EQ(port(GPE1 + 2), 0x02);

	// Disarmed, it is not armed by the next sleep.
	ASSERT_EQ(acpi_disable_gpe(nullptr, 0x22), AE_OK);
	acpi_disable_all_gpes();
	acpi_enable_all_wakeup_gpes();
	EXPECT_EQ(port(GPE1 + 2), 0);
}

TEST_F(Gpe, WakeGpesAlwaysOnAreRunTimeEvents)
{
	acpi_gbl_leave_wake_gpes_disabled = 0;
	start();
	EXPECT_EQ(port(GPE1 + 2), 0x06);
	EXPECT_EQ(status(0x22), ACPI_EVENT_FLAG_HANDLE | ACPI_EVENT_FLAG_ENABLED);
}

}  // namespace
