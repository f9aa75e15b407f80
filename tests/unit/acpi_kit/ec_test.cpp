// The embedded controller over a simulated controller and a compiled SSDT: the driver binds and
// serves AML's EmbeddedControl fields, transactions and their byte protocol, the address
// window's wrap inside burst mode, queries handed to the newest handler, a controller that
// stays busy or silent ending in a time-out, a GPE storm switching to polling, and the boot
// controller found in the DSDT.
#include <gtest/gtest.h>

#include "ec_sim.h"
#include "fake_os.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "kit_fixture.h"

#include <quorv/acpi/ec.h>
#include <quorv/acpi/kit_handlers.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/slab.h>

#include "../../../drivers/acpi/ec.h"
#include "../../../drivers/acpi/internal.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

constexpr u32 TRACE_PORT = 0x440;
constexpr u32 GPE0 = 0xafe0;
constexpr u32 GPE0_LENGTH = 8;  // 32 GPEs
constexpr u32 EC_GPE = 0x10;

std::vector<u32> trace() { return fake_os_writes_to(TRACE_PORT); }

class Ec : public ::testing::Test {
protected:
	ec_sim sim;
	acpi_device dev{};
	bool added = false;

	void SetUp() override
	{
		host_io_reset();
		memset(fake_os.ports, 0, sizeof(fake_os.ports));
		fake_os.queued.clear();
		kit_reset();
		ASSERT_EQ(kit_load_body(kit_table_body("ec.aml")), AE_OK);
		memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
		acpi_gbl_FADT.gpe0_block = GPE0;
		acpi_gbl_FADT.gpe0_block_length = GPE0_LENGTH;
		acpi_current_gpe_count = GPE0_LENGTH / 2 * 8;
		fake_os.port_writes.clear();
		sim.install();
		ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.EC0", &dev.handle), AE_OK);
		strcpy(dev.pnp.bus_id, "EC0");
	}

	void TearDown() override
	{
		if (added)
			ec_remove_controller(&dev);
		kfree(boot_ec);
		boot_ec = nullptr;
		first_ec = nullptr;
		EC_FLAGS_MSI = EC_FLAGS_VALIDATE_ECDT = EC_FLAGS_SKIP_DSDT_SCAN = 0;
		memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
		acpi_current_gpe_count = 0;
		host_io_reset();
	}

	acpi_ec *add()
	{
		EXPECT_EQ(ec_add_controller(&dev), 0);
		added = true;
		return static_cast<acpi_ec *>(dev.driver_data);
	}

	bool gpe_enabled() const { return fake_os.ports[GPE0 + GPE0_LENGTH / 2 + EC_GPE / 8] & (1u << (EC_GPE % 8)); }

	unsigned long long eval(const char *method)
	{
		unsigned long long v = ~0ull;
		EXPECT_EQ(acpi_evaluate_integer(dev.handle, method, nullptr, &v), AE_OK) << method;
		return v;
	}
};

TEST_F(Ec, DriverBindsAndServesTheAddressSpace)
{
	acpi_ec *ec = add();
	ASSERT_NE(ec, nullptr);
	EXPECT_NE(host_log().find("ACPI: EC: GPE = 0x10, I/O: command/status = 0x66, data = 0x62\n"), std::string::npos)
		<< host_log();
	EXPECT_EQ(first_ec, ec);
	EXPECT_STREQ(acpi_device_class(&dev), "embedded_controller");
	EXPECT_TRUE(gpe_enabled());
	// _REG (3, 1) told the firmware its space is there.
	EXPECT_EQ(eval("REGC"), 1u);

	sim.regs[0x10] = 0x5a;
	EXPECT_EQ(eval("RTMP"), 0x5au);
	acpi_object arg = {};
	arg.type = ACPI_TYPE_INTEGER;
	arg.integer.value = 0x33;
	acpi_object_list args = {1, &arg};
	EXPECT_EQ(acpi_evaluate_object(dev.handle, "WTMP", &args, nullptr), AE_OK);
	EXPECT_EQ(sim.regs[0x10], 0x33);

	// A 16-bit field of byte access: two byte reads.
	sim.regs[0x20] = 0x34;
	sim.regs[0x21] = 0x12;
	sim.commands.clear();
	EXPECT_EQ(eval("RWID"), 0x1234u);
	EXPECT_EQ(sim.commands, (std::vector<u8>{0x80, 0x80}));

	ec_remove_controller(&dev);
	added = false;
	EXPECT_EQ(first_ec, nullptr);
	u8 v;
	EXPECT_EQ(ec_read(0x10, &v), -ENODEV);
}

TEST_F(Ec, ByteAccessFollowsTheProtocol)
{
	u8 v = 0;
	// Nothing before a controller exists.
	EXPECT_EQ(ec_read(0, &v), -ENODEV);
	EXPECT_EQ(ec_write(0, 0), -ENODEV);
	EXPECT_EQ(ec_transaction(0x80, nullptr, 0, nullptr, 0), -ENODEV);
	EXPECT_EQ(ec_burst_enable(), -ENODEV);
	add();
	sim.regs[0x42] = 0x99;

	host_io_reset();
	sim.install();
	EXPECT_EQ(ec_read(0x42, &v), 0);
	EXPECT_EQ(v, 0x99);
	// Command, then the address once the input buffer is free, then the answer.
	std::vector<host_io_access> writes;
	for (auto &a : host_io_log())
		if (a.write)
			writes.push_back(a);
	EXPECT_EQ(writes, (std::vector<host_io_access>{{true, 0x66, 1, 0x80}, {true, 0x62, 1, 0x42}}));

	EXPECT_EQ(ec_write(0x43, 0x77), 0);
	EXPECT_EQ(sim.regs[0x43], 0x77);

	const u8 addr = 0x43;
	u8 out[2] = {0xee, 0xee};
	EXPECT_EQ(ec_transaction(0x80, &addr, 1, out, 1), 0);
	EXPECT_EQ(out[0], 0x77);
	EXPECT_EQ(out[1], 0xee);

	EXPECT_EQ(ec_burst_enable(), 0);
	EXPECT_TRUE(sim.burst);
	EXPECT_EQ(ec_burst_disable(), 0);
	EXPECT_FALSE(sim.burst);
	// Leaving burst mode when not in it writes nothing.
	sim.commands.clear();
	EXPECT_EQ(ec_burst_disable(), 0);
	EXPECT_TRUE(sim.commands.empty());

	// Counts without buffers.
	EXPECT_EQ(ec_transaction(0x81, nullptr, 2, nullptr, 0), -EINVAL);
	EXPECT_EQ(ec_transaction(0x80, &addr, 1, nullptr, 1), -EINVAL);
	EXPECT_EQ(ec_transaction(0x80, &addr, 1, out, 256), -EINVAL);
}

TEST_F(Ec, AddressWindowWrapsInsideBurstMode)
{
	acpi_ec *ec = add();
	sim.regs[0xff] = 0xff;
	sim.regs[0x00] = 0x00;
	sim.regs[0x01] = 0x11;
	u64 v = 0xdeadbeef;
	EXPECT_EQ(acpi_ec_space_handler(ACPI_READ, 0xff, 16, &v, ec, nullptr), (acpi_status)AE_OK);
	EXPECT_EQ(v, 0x00ffu);
	EXPECT_EQ(sim.commands.back(), 0x83);

	v = 0xbbaa;
	EXPECT_EQ(acpi_ec_space_handler(ACPI_WRITE, 0xff, 16, &v, ec, nullptr), (acpi_status)AE_OK);
	EXPECT_EQ(sim.regs[0xff], 0xaa);
	EXPECT_EQ(sim.regs[0x00], 0xbb);

	struct Bad {
		u32 function;
		u64 address;
		bool value;
		bool ec;
	};
	for (const Bad &b : {Bad{ACPI_READ, 0x100, true, true}, Bad{ACPI_READ, 0, false, true},
		     Bad{ACPI_READ, 0, true, false}, Bad{2, 0, true, true}}) {
		u64 x = 0;
		EXPECT_EQ(acpi_ec_space_handler(b.function, b.address, 8, b.value ? &x : nullptr, b.ec ? ec : nullptr,
				  nullptr),
			(acpi_status)AE_BAD_PARAMETER)
			<< b.function << " " << b.address;
	}
}

int first_runs, second_runs;
int count_first(void *) { return ++first_runs; }
int count_second(void *) { return ++second_runs; }

TEST_F(Ec, QueriesGoToTheNewestHandler)
{
	acpi_ec *ec = add();
	first_runs = second_runs = 0;
	ASSERT_EQ(acpi_ec_add_query_handler(ec, 0x0a, nullptr, count_first, nullptr), 0);
	ASSERT_EQ(acpi_ec_add_query_handler(ec, 0x0a, nullptr, count_second, nullptr), 0);

	// The controller raises SCI: the transaction that sees it asks at once.
	u8 v;
	sim.queries = {0x0a};
	EXPECT_EQ(ec_read(0, &v), 0);
	fake_os_run_queued();
	EXPECT_EQ(first_runs, 0);
	EXPECT_EQ(second_runs, 1);
	EXPECT_TRUE(trace().empty());

	// A _Qxx method of the namespace.
	sim.queries = {0x1b};
	EXPECT_EQ(ec_read(0, &v), 0);
	fake_os_run_queued();
	EXPECT_EQ(trace(), (std::vector<u32>{0x1b}));

	// Value 0: nothing to run. A value nobody handles: ignored.
	sim.queries = {0x00};
	EXPECT_EQ(ec_read(0, &v), 0);
	sim.queries = {0x55};
	EXPECT_EQ(ec_read(0, &v), 0);
	EXPECT_TRUE(fake_os.queued.empty());

	// Removing a value removes all its handlers; the _Q0A method went with them.
	acpi_ec_remove_query_handler(ec, 0x0a);
	sim.queries = {0x0a};
	EXPECT_EQ(ec_read(0, &v), 0);
	EXPECT_TRUE(fake_os.queued.empty());
	EXPECT_EQ(second_runs, 1);
}

TEST_F(Ec, QueryFromTheGpeRunsOnTheNotifyQueue)
{
	acpi_ec *ec = add();
	sim.queries = {0x1b};
	EXPECT_EQ(acpi_ec_gpe_handler(ec), (u32)ACPI_INTERRUPT_HANDLED);
	// The query itself is queued; a second interrupt before it ran queues nothing more.
	ASSERT_EQ(fake_os.queued.size(), 1u);
	acpi_ec_gpe_handler(ec);
	ASSERT_EQ(fake_os.queued.size(), 1u);
	fake_os_run_queued();  // the query, which queues the method
	fake_os_run_queued();
	EXPECT_EQ(trace(), (std::vector<u32>{0x1b}));
}

TEST_F(Ec, StuckOrSilentControllerTimesOut)
{
	add();
	// Busy polling keeps the host run short; the waits are the same half-seconds.
	EC_FLAGS_MSI = 1;
	u8 v = 0x55;
	sim.stuck_ibf = true;
	EXPECT_EQ(ec_read(0x10, &v), -ETIME);
	EXPECT_NE(host_log().find("ACPI: EC: input buffer is not empty, aborting transaction\n"), std::string::npos);
	EXPECT_TRUE(sim.commands.empty());

	// Silent with the input buffer free: taken for a reset, the command goes once more.
	sim.stuck_ibf = false;
	sim.silent = true;
	EXPECT_EQ(ec_read(0x10, &v), -ETIME);
	EXPECT_EQ(sim.commands, (std::vector<u8>{0x80, 0x80}));
	EXPECT_EQ(v, 0x55);
}

TEST_F(Ec, GpeStormSwitchesToPolling)
{
	acpi_ec *ec = add();
	sim.regs[0x10] = 0x42;
	sim.hold_obf = true;
	u8 v = 0;
	int result = 1;
	fake_task *t = fake_task_start("ec_reader", [&] { result = ec_read(0x10, &v); });
	while (!sim.waiting_for_obf)
		std::this_thread::yield();
	// Nine interrupts while the controller has nothing to give.
	current_thread_info()->preempt_count += HARDIRQ_OFFSET;
	for (int i = 0; i < 9; i++)
		acpi_ec_gpe_handler(ec);
	current_thread_info()->preempt_count -= HARDIRQ_OFFSET;
	sim.hold_obf = false;
	fake_task_join(t);
	EXPECT_EQ(result, 0);
	EXPECT_EQ(v, 0x42);
	EXPECT_NE(host_log().find("ACPI: EC: GPE storm detected, transactions will use polling mode\n"),
		std::string::npos);
	EXPECT_TRUE(test_bit(EC_FLAGS_GPE_STORM, &ec->flags));

	// From now on the GPE is off around each transaction and on again after it.
	fake_os.port_writes.clear();
	EXPECT_EQ(ec_read(0x10, &v), 0);
	u32 enable_port = GPE0 + GPE0_LENGTH / 2 + EC_GPE / 8;
	std::vector<u32> enables;
	for (auto &w : fake_os.port_writes)
		if (w.first == enable_port)
			enables.push_back(w.second & 1);
	EXPECT_EQ(enables, (std::vector<u32>{0, 1}));
}

TEST_F(Ec, BootControllerFromTheDsdt)
{
	// The scan skipped and no ECDT: an empty record that claims nothing.
	EC_FLAGS_SKIP_DSDT_SCAN = 1;
	EXPECT_EQ(acpi_ec_ecdt_probe(), -ENODEV);
	EXPECT_EQ(acpi_boot_ec_enable(), -EFAULT);
	EXPECT_FALSE(gpe_enabled());
	EXPECT_EQ(first_ec, nullptr);
	EXPECT_EQ(acpi_install_gpe_handler(nullptr, EC_GPE, ACPI_GPE_EDGE_TRIGGERED, acpi_ec_gpe_handler, nullptr),
		(acpi_status)AE_OK);
	acpi_remove_gpe_handler(nullptr, EC_GPE, acpi_ec_gpe_handler);
	kfree(boot_ec);
	boot_ec = nullptr;

	// Found in the DSDT: handlers once the namespace objects are up, then the driver adopts it.
	EC_FLAGS_SKIP_DSDT_SCAN = 0;
	EXPECT_EQ(acpi_ec_ecdt_probe(), -ENODEV);
	ASSERT_NE(boot_ec, nullptr);
	acpi_ec *found = boot_ec;
	EXPECT_EQ(found->command_addr, 0x66u);
	EXPECT_EQ(found->data_addr, 0x62u);
	EXPECT_EQ(acpi_boot_ec_enable(), 0);
	EXPECT_EQ(first_ec, found);
	EXPECT_TRUE(gpe_enabled());
	sim.regs[0x10] = 0x21;
	EXPECT_EQ(eval("RTMP"), 0x21u);
	EXPECT_EQ(add(), found);
	EXPECT_EQ(boot_ec, nullptr);
}

}  // namespace
