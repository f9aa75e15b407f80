// The platform and ISA buses: device names, resource lookup and claiming, matching by name and
// by table, the one-shot probe, the early registry and the required DMA mask.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sysfs_host.h"

#include "../../../drivers/base/base.h"

#include <quorv/bootmem.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/platform_device.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include <string>
#include <vector>

namespace {

// Drives the platform and ISA bus code on a host build and checks what gets bound, claimed, named
// and logged. The probe and remove callbacks append to a shared list of strings that the tests
// compare whole, so a missing, extra or reordered callback fails a test. The platform fixture
// clears that list and registers the bus afresh for each test, and the ISA fixture nests its own
// bus inside that lifetime. Tests unregister their own devices and drivers before the bus goes
// away; the early driver alone stays queued.
std::vector<std::string> calls;

// The device's name as the bus gives it, also for early devices that never got one.
std::string label(platform_device *pdev)
{
	// Id -1 means no suffix, while 0 is a real instance: "uart" with id 0 gives "uart.0", "beta"
	// with -1 gives "beta".
	return std::string(pdev->name) + (pdev->id == -1 ? "" : "." + std::to_string(pdev->id));
}

int probe_ok(platform_device *pdev) { calls.push_back("probe " + label(pdev)); return 0; }
// Records the call before failing, so a probe that ran and failed can be told from one that never
// ran.
int probe_fail(platform_device *pdev) { calls.push_back("fail " + label(pdev)); return -EIO; }
int remove_rec(platform_device *pdev) { calls.push_back("remove " + label(pdev)); return 0; }

// The driver comes back by value, but a bound device points at its embedded driver member. The
// caller must therefore keep it in a variable that stays in place until it is unregistered. A null
// probe is for platform_driver_probe, which is handed its probe separately.
platform_driver make_driver(const char *name, int (*probe)(platform_device *),
	const platform_device_id *table = nullptr)
{
	platform_driver drv = {};
	drv.probe = probe;
	drv.remove = remove_rec;
	drv.driver.name = name;
	drv.id_table = table;
	return drv;
}

class PlatformTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		calls.clear();
		current->ve_task_info.exec_env = &ve0;
		ASSERT_EQ(platform_bus_init(), 0);
	}
	void TearDown() override
	{
		device_unregister(&platform_bus);
		bus_unregister(&platform_bus_type);
		// The bus device is a static object that the next SetUp registers again, so it must look
		// never used. Wiping it also clears init_name, from which registration takes the device's
		// name, hence the line after.
		platform_bus = {};
		platform_bus.init_name = "platform";
	}
};

TEST_F(PlatformTest, DeviceNameCarriesTheIdUnlessItIsMinusOne)
{
	struct {
		int id;
		const char *name;
	} cases[] = {{-1, "serial8250"}, {2, "serial8250.2"}, {0, "serial8250.0"}};
	for (auto &c : cases) {
		// No parent is passed in, which is why the device is expected below platform_bus.
		platform_device *pdev = platform_device_register_simple("serial8250", c.id, nullptr, 0);
		ASSERT_FALSE(IS_ERR(pdev));
		EXPECT_STREQ(dev_name(&pdev->dev), c.name);
		EXPECT_EQ(pdev->dev.parent, &platform_bus);
		EXPECT_EQ(pdev->dev.bus, &platform_bus_type);
		platform_device_unregister(pdev);
	}
}

TEST_F(PlatformTest, ResourcesAreCountedByTypeAndFoundByName)
{
	resource res[] = {
		{.start = 4, .end = 4, .name = "rx", .flags = RES_TYPE_IRQ, .parent = nullptr, .sibling = nullptr, .child = nullptr},
		{.start = 0xfed00000, .end = 0xfed003ff, .name = "regs", .flags = RES_TYPE_MEM, .parent = nullptr, .sibling = nullptr, .child = nullptr},
		{.start = 9, .end = 9, .name = "tx", .flags = RES_TYPE_IRQ, .parent = nullptr, .sibling = nullptr, .child = nullptr},
		{.start = 0x3100, .end = 0x3107, .name = nullptr, .flags = RES_TYPE_IO, .parent = nullptr, .sibling = nullptr, .child = nullptr},
	};
	platform_device *pdev = platform_device_register_simple("dev", -1, res, 4);
	ASSERT_FALSE(IS_ERR(pdev));
	EXPECT_EQ(platform_get_irq(pdev, 0), 4);
	EXPECT_EQ(platform_get_irq(pdev, 1), 9);  // the memory resource between is not counted
	EXPECT_EQ(platform_get_irq(pdev, 2), -ENXIO);
	// The index counts within one type, so the first memory resource is index 0 although it is
	// second in the array.
	EXPECT_EQ(platform_get_resource(pdev, RES_TYPE_MEM, 0)->start, 0xfed00000u);
	EXPECT_EQ(platform_get_resource(pdev, RES_TYPE_MEM, 1), nullptr);
	EXPECT_EQ(platform_get_irq_byname(pdev, "tx"), 9);
	// The lookup by name checks the type as well: "regs" exists, but as memory, so asking for it
	// as an interrupt finds nothing.
	EXPECT_EQ(platform_get_irq_byname(pdev, "regs"), -ENXIO);
	EXPECT_EQ(platform_get_resource_byname(pdev, RES_TYPE_MEM, "regs"), &pdev->resource[1]);
	// An unnamed resource takes the device's name and is claimed in the port tree.
	EXPECT_STREQ(pdev->resource[3].name, "dev");
	EXPECT_EQ(pdev->resource[3].parent, &ioport_resource);
	platform_device_unregister(pdev);
}

TEST_F(PlatformTest, OverlappingResourceFailsAndReleasesWhatWasClaimed)
{
	resource first[] = {
		{.start = 0x3200, .end = 0x3207, .name = nullptr, .flags = RES_TYPE_IO, .parent = nullptr, .sibling = nullptr, .child = nullptr},
	};
	// The order matters. The memory range is free and gets claimed first; then 0x3204-0x320b
	// collides with 0x3200-0x3207 on ports 0x3204 to 0x3207. That leaves one claim to be undone.
	resource second[] = {
		{.start = 0xfee10000, .end = 0xfee10fff, .name = nullptr, .flags = RES_TYPE_MEM, .parent = nullptr, .sibling = nullptr, .child = nullptr},
		{.start = 0x3204, .end = 0x320b, .name = nullptr, .flags = RES_TYPE_IO, .parent = nullptr, .sibling = nullptr, .child = nullptr},
	};
	platform_device *a = platform_device_register_simple("a", -1, first, 1);
	ASSERT_FALSE(IS_ERR(a));
	platform_device *b = platform_device_register_simple("b", 1, second, 2);
	ASSERT_TRUE(IS_ERR(b));
	EXPECT_EQ(PTR_ERR(b), -EBUSY);
	// The number in the message is the zero-based index into the device's resources, here the port
	// range.
	EXPECT_NE(host_log().find("b.1: failed to claim resource 1"), std::string::npos);

	// Nothing of b stays claimed: its memory range is free for another device.
	platform_device *c = platform_device_register_simple("c", -1, second, 1);
	ASSERT_FALSE(IS_ERR(c));
	platform_device_unregister(c);
	platform_device_unregister(a);
}

TEST_F(PlatformTest, TableMatchRecordsTheEntryAndTheModalias)
{
	// The entry with an empty name ends the table. The driver is called "greek", like neither
	// device, so a binding can only come from the table.
	const platform_device_id table[] = {{"alpha", 1}, {"beta", 2}, {"", 0}};
	platform_driver drv = make_driver("greek", probe_ok, table);
	ASSERT_EQ(platform_driver_register(&drv), 0);
	platform_device *beta = platform_device_register_simple("beta", -1, nullptr, 0);
	platform_device *gamma = platform_device_register_simple("gamma", -1, nullptr, 0);
	ASSERT_FALSE(IS_ERR(beta));
	ASSERT_FALSE(IS_ERR(gamma));
	EXPECT_EQ(beta->dev.driver, &drv.driver);
	// The recorded entry is a pointer into the driver's own table, so the table has to live as
	// long as the binding.
	EXPECT_EQ(platform_get_device_id(beta), &table[1]);
	EXPECT_EQ(gamma->dev.driver, nullptr);
	EXPECT_EQ(calls, std::vector<std::string>{"probe beta"});

	// Zeroed memory makes envp_idx start at 0, so a value of 1 afterwards means exactly one
	// variable was added.
	auto *env = static_cast<kobj_uevent_env *>(kzalloc(sizeof(kobj_uevent_env), GFP_KERNEL));
	EXPECT_EQ(platform_bus_type.uevent(&beta->dev, env), 0);
	ASSERT_EQ(env->envp_idx, 1);
	EXPECT_STREQ(env->envp[0], "MODALIAS=platform:beta");
	kfree(env);

	char buf[64];
	// The return value is the text length without the terminator: 9 for "platform:", 5 for "gamma"
	// and 1 for the newline.
	EXPECT_EQ(platform_bus_type.dev_attrs[0].show(&gamma->dev, nullptr, buf), 15);
	EXPECT_EQ(std::string(buf), "platform:gamma\n");

	platform_device_unregister(beta);
	platform_device_unregister(gamma);
	platform_driver_unregister(&drv);
	// Only beta was bound, so gamma adds no remove, and the driver's own unregistering finds
	// nothing left to unbind.
	EXPECT_EQ(calls, (std::vector<std::string>{"probe beta", "remove beta"}));
}

TEST_F(PlatformTest, NameMatchBindsDevicesBeforeAndAfterTheDriver)
{
	platform_device *early = platform_device_register_simple("uart", 0, nullptr, 0);
	platform_driver drv = make_driver("uart", probe_ok);
	ASSERT_EQ(platform_driver_register(&drv), 0);
	platform_device *late = platform_device_register_simple("uart", 1, nullptr, 0);
	// Shares the driver's name as a prefix only, which shows that the whole name is compared.
	platform_device *other = platform_device_register_simple("uart2", -1, nullptr, 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"probe uart.0", "probe uart.1"}));
	EXPECT_EQ(other->dev.driver, nullptr);
	// Unregistering the driver unbinds its devices but leaves them registered, so they still have
	// to be removed one by one.
	platform_driver_unregister(&drv);
	EXPECT_EQ(early->dev.driver, nullptr);
	for (platform_device *p : {early, late, other})
		platform_device_unregister(p);
}

TEST_F(PlatformTest, FailedProbeLeavesUnboundAndProbeOnlyDriverHasNoRemove)
{
	platform_driver bad = make_driver("flaky", probe_fail);
	ASSERT_EQ(platform_driver_register(&bad), 0);
	platform_device *pdev = platform_device_register_simple("flaky", -1, nullptr, 0);
	// The probe's error does not reach the caller: registration still returns a usable device,
	// just without a driver.
	EXPECT_EQ(pdev->dev.driver, nullptr);
	platform_device_unregister(pdev);
	platform_driver_unregister(&bad);

	platform_driver only = make_driver("simple", probe_ok);
	// Must be cleared before registration, which installs the bus hooks only for callbacks that
	// are present.
	only.remove = nullptr;
	ASSERT_EQ(platform_driver_register(&only), 0);
	EXPECT_NE(only.driver.probe, nullptr);
	EXPECT_EQ(only.driver.remove, nullptr);
	EXPECT_EQ(only.driver.shutdown, nullptr);
	pdev = platform_device_register_simple("simple", -1, nullptr, 0);
	platform_device_unregister(pdev);
	platform_driver_unregister(&only);
	EXPECT_EQ(calls, (std::vector<std::string>{"fail flaky", "probe simple"}));
}

TEST_F(PlatformTest, OneShotProbeBindsWhatIsThereAndRefusesTheRest)
{
	// The probe member stays null because the one-shot probe is passed as an argument instead.
	platform_driver none = make_driver("absent", nullptr);
	EXPECT_EQ(platform_driver_probe(&none, probe_ok), -ENODEV);
	EXPECT_EQ(none.driver.p, nullptr);  // no driver stays registered

	platform_device *there = platform_device_register_simple("fixed", -1, nullptr, 0);
	platform_driver drv = make_driver("fixed", nullptr);
	ASSERT_EQ(platform_driver_probe(&drv, probe_ok), 0);
	EXPECT_TRUE(drv.driver.suppress_bind_attrs);
	EXPECT_EQ(drv.probe, nullptr);
	EXPECT_EQ(there->dev.driver, &drv.driver);
	platform_device *later = platform_device_register_simple("fixed", 1, nullptr, 0);
	// The name matches, but with the probe member null again a device that arrives after the
	// one-shot pass is left unbound.
	EXPECT_EQ(later->dev.driver, nullptr);
	EXPECT_EQ(calls, std::vector<std::string>{"probe fixed"});
	platform_device_unregister(later);
	platform_device_unregister(there);
	platform_driver_unregister(&drv);
}

TEST(PlatformDmaMask, CoversAllMemoryWithTheSmallestAllOnesMask)
{
	// max_pfn is global, so it is saved and put back. The loop uses EXPECT, not ASSERT, so that a
	// failing case still reaches the restore.
	unsigned long saved = max_pfn;
	struct {
		unsigned long pfns;
		u64 mask;
	} cases[] = {
		{131072, 0x1fffffffULL},  // 512 MiB
		{131073, 0x3fffffffULL},
		{1u << 20, 0xffffffffULL},  // 4 GiB
		{(1u << 20) + 1, 0x1ffffffffULL},
		{3u << 20, 0x3ffffffffULL},
		{1, 0},  // one page: no bit above the page offset
	};
	for (auto &c : cases) {
		max_pfn = c.pfns;
		EXPECT_EQ(dma_get_required_mask(nullptr), c.mask) << c.pfns;
	}
	max_pfn = saved;
}

// Early drivers stay queued for the program's life, as they do for a boot.
platform_driver early_drv = make_driver("earlydev", probe_ok);
// In requested_id, -2 means that no option named this driver, -1 that it was named without an
// instance, -3 that the instance could not be parsed, and 0 or more is the instance itself.
early_platform_driver early_epdrv = {.class_str = "earlytest", .pdrv = &early_drv, .list = {}, .requested_id = -2};

TEST_F(PlatformTest, EarlyOptionSelectsTheInstanceOrWarnsWhenMalformed)
{
	struct {
		const char *option;
		int requested;
	} cases[] = {{"earlydev", -1}, {"earlydev.3", 3}, {"earlydev.x", -3}, {"earlydevx", -3}, {"other", -2}};
	for (auto &c : cases) {
		char buf[32];
		strcpy(buf, c.option);
		// All cases share one record. Without this reset "other", which leaves the field alone,
		// would still show the -3 of the case before it.
		early_epdrv.requested_id = -2;
		ASSERT_EQ(early_platform_driver_register(&early_epdrv, buf), 0);
		EXPECT_EQ(early_epdrv.requested_id, c.requested) << c.option;
	}

	// These live on the stack while the early list links them through devres_head, so the cleanup
	// near the end must unlink them before the test returns.
	platform_device d0 = {}, d3 = {};
	d0.name = d3.name = "earlydev";
	d0.id = 0;
	d3.id = 3;
	platform_device *devs[] = {&d0, &d3};
	early_platform_add_devices(devs, 2);

	// The instance the option named is probed first.
	early_epdrv.requested_id = 3;
	// The second argument limits how many devices are probed and the result is how many were. d3
	// wins although d0 was added first.
	EXPECT_EQ(early_platform_driver_probe("earlytest", 1, 0), 1);
	EXPECT_EQ(calls, std::vector<std::string>{"probe earlydev.3"});
	calls.clear();
	// With room for two, the named instance still leads and the others follow. d3 is probed again,
	// as an earlier probe does not take it off the list.
	EXPECT_EQ(early_platform_driver_probe("earlytest", 2, 0), 2);
	EXPECT_EQ(calls, (std::vector<std::string>{"probe earlydev.3", "probe earlydev.0"}));

	early_epdrv.requested_id = -3;
	host_log_clear();
	EXPECT_EQ(early_platform_driver_probe("earlytest", 1, 1), 0);
	EXPECT_NE(host_log().find("earlytest: unable to parse earlydev parameter"), std::string::npos);

	early_platform_cleanup();
	EXPECT_EQ(d0.dev.devres_head.next, nullptr);
	EXPECT_EQ(d3.dev.devres_head.next, nullptr);
	// The record outlives this test, so it goes back to the state of a driver no option has named.
	early_epdrv.requested_id = -2;
}

// ISA: candidates kept only where the driver's match accepts.
unsigned accepted_id = 1;
int isa_match(device *, unsigned int id) { return id == accepted_id; }
int isa_probe(device *dev, unsigned int) { calls.push_back(std::string("isa probe ") + dev_name(dev)); return 0; }
int isa_remove(device *dev, unsigned int) { calls.push_back(std::string("isa remove ") + dev_name(dev)); return 0; }

class IsaTest : public PlatformTest {
protected:
	void SetUp() override
	{
		// The platform fixture goes first because it resets the host and clears the recorded
		// calls; TearDown undoes the two in reverse.
		PlatformTest::SetUp();
		ASSERT_EQ(isa_bus_init(), 0);
	}
	void TearDown() override
	{
		device_unregister(&isa_bus);
		bus_unregister(&isa_bus_type);
		// Same reason as for platform_bus: the static device is registered again by the next test
		// and needs its name back.
		isa_bus = {};
		isa_bus.init_name = "isa";
		PlatformTest::TearDown();
	}
};

TEST_F(IsaTest, OnlyAcceptedCardsAreKeptAndNoneGivesNoDevice)
{
	isa_driver drv = {};
	drv.match = isa_match;
	drv.probe = isa_probe;
	drv.remove = isa_remove;
	drv.driver.name = "card";
	accepted_id = 1;
	// Offers ids 0, 1 and 2 to the match callback. Only 1 is accepted, so the device list holds
	// just "card.1".
	ASSERT_EQ(isa_register_driver(&drv, 3), 0);
	ASSERT_NE(drv.devices, nullptr);
	EXPECT_STREQ(dev_name(drv.devices), "card.1");
	// 24 one bits, the 16 MiB that ISA DMA can address.
	EXPECT_EQ(drv.devices->coherent_dma_mask, 0xffffffULL);
	isa_unregister_driver(&drv);
	EXPECT_EQ(calls, (std::vector<std::string>{"isa probe card.1", "isa remove card.1"}));

	// Outside the offered ids 0 to 2, so every candidate is dropped. The same driver object is
	// used again, so the null checks also show that nothing of the first registration lingers.
	accepted_id = 7;
	EXPECT_EQ(isa_register_driver(&drv, 3), -ENODEV);
	EXPECT_EQ(drv.devices, nullptr);
	EXPECT_EQ(drv.driver.p, nullptr);
}

} // namespace
