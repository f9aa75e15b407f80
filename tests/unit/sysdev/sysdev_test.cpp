// System devices: auxiliary drivers told about devices, the suspend walk and its undo, resume and
// shutdown order, the integer attributes, and the processor class files.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sysfs_files_host.h"

#include <quorv/cpu_dev.h>
#include <quorv/cpumask.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/mm.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/sysdev.h>
#include <quorv/ve.h>

#include <asm/irqflags.h>
#include <asm/smp.h>

#include <string>
#include <vector>

// Taking processors down is linked but not run here: no task is created or freed, and the task
// list and its lock are the test's.
extern "C" __attribute__((weak)) void __put_task_struct(task_struct *) {}
// Being weak, these empty functions give way to a normal definition of the same name if one is
// linked in.
extern "C" __attribute__((weak)) void __mmdrop(mm_struct *) {}
extern "C" {
DEFINE_RWLOCK(tasklist_lock);
}

namespace {

// Each recorder callback appends one line here, so the order of the lines is the order of the
// calls. Tests clear it to leave out the calls made during setup.
std::vector<std::string> calls;
// Fails the suspend of this "who:device" pair.
std::string fail_at;

std::string name(sys_device *dev) { return kobject_name(&dev->kobj); }

// The callbacks are plain function pointers without a context argument, so the template number
// carries the identity. Below 10 it is a driver, from 10 on a class: 1 records as "drv1" and 12 as
// "cls2".
template <int tag>
struct recorder {
	static std::string who() { return tag < 10 ? "drv" + std::to_string(tag) : "cls" + std::to_string(tag - 10); }
	static int add(sys_device *dev) { calls.push_back(who() + " add " + name(dev)); return 0; }
	static int remove(sys_device *dev) { calls.push_back(who() + " remove " + name(dev)); return 0; }
	static int shutdown(sys_device *dev) { calls.push_back(who() + " shutdown " + name(dev)); return 0; }
	static int resume(sys_device *dev) { calls.push_back(who() + " resume " + name(dev)); return 0; }
	static int suspend(sys_device *dev, pm_message) {
		// The call is recorded before it may fail, so a failing suspend appears in the list as
		// well.
		calls.push_back(who() + " suspend " + name(dev));
		return fail_at == who() + ":" + name(dev) ? -EIO : 0;
	}
};

template <int tag>
sysdev_driver make_driver()
{
	using r = recorder<tag>;
	return {.entry = {}, .add = r::add, .remove = r::remove, .shutdown = r::shutdown, .resume = r::resume,
		.suspend = r::suspend};
}

// Adds 10 to the tag to reach the class names of the recorder: make_class<2> records as "cls2".
template <int tag>
sysdev_class make_class(const char *cls_name)
{
	using r = recorder<10 + tag>;
	return {.name = cls_name, .drivers = {}, .shutdown = r::shutdown, .suspend = r::suspend, .resume = r::resume,
		.kset = {}};
}

class SysdevTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		calls.clear();
		fail_at.clear();
		current->ve_task_info.exec_env = &ve0;
		// The devices kset is in place before system_bus_init runs, and TearDown drops the two in
		// the opposite order.
		ve0.devices_kset = kset_create_and_add("devices", nullptr, nullptr);
		ASSERT_NE(ve0.devices_kset, nullptr);
		ASSERT_EQ(system_bus_init(), 0);
	}
	void TearDown() override
	{
		kset_unregister(system_kset);
		system_kset = nullptr;
		kset_unregister(ve0.devices_kset);
		ve0.devices_kset = nullptr;
	}
};

TEST_F(SysdevTest, DevicesAreNamedAfterClassAndIdAndDriversSeeEveryDevice)
{
	sysdev_class cls = make_class<0>("pic");
	ASSERT_EQ(sysdev_class_register(&cls), 0);
	sys_device d0 = {.id = 0, .cls = &cls, .kobj = {}}, d1 = {.id = 1, .cls = &cls, .kobj = {}};
	ASSERT_EQ(sysdev_register(&d0), 0);
	ASSERT_EQ(sysdev_register(&d1), 0);
	EXPECT_EQ(name(&d1), "pic1");

	// The driver comes after two devices and before a third. It is told of the first two while it
	// registers and of the third when that appears. Leaving, it gets a remove for each device
	// still there, so pic1, already gone, is not repeated.
	sysdev_driver drv = make_driver<1>();
	ASSERT_EQ(sysdev_driver_register(&cls, &drv), 0);
	sys_device d2 = {.id = 2, .cls = &cls, .kobj = {}};
	ASSERT_EQ(sysdev_register(&d2), 0);
	sysdev_unregister(&d1);
	sysdev_driver_unregister(&cls, &drv);
	EXPECT_EQ(calls, (std::vector<std::string>{"drv1 add pic0", "drv1 add pic1", "drv1 add pic2", "drv1 remove pic1",
						    "drv1 remove pic0", "drv1 remove pic2"}));
	// The driver's list node is left empty, not pointing into the list of the class.
	EXPECT_TRUE(list_empty(&drv.entry));

	sys_device orphan = {.id = 0, .cls = nullptr, .kobj = {}};
	EXPECT_EQ(sysdev_register(&orphan), -EINVAL);
	EXPECT_EQ(sysdev_driver_register(nullptr, &drv), -EINVAL);
	// Two refusals so far, but one warning. The next pair again adds one, and the log names
	// sysdev_driver_register.
	EXPECT_EQ(host_warnings(), 1);
	// A class that was never registered takes neither devices nor drivers.
	sysdev_class ghost = make_class<3>("ghost");
	sys_device g = {.id = 0, .cls = &ghost, .kobj = {}};
	EXPECT_EQ(sysdev_register(&g), -EINVAL);
	EXPECT_EQ(sysdev_driver_register(&ghost, &drv), -EINVAL);
	EXPECT_EQ(host_warnings(), 2);
	EXPECT_NE(host_log().find("sysdev_driver_register: invalid device class"), std::string::npos);

	// The devices leave before their class, which they point to and which lives in this function.
	sysdev_unregister(&d0);
	sysdev_unregister(&d2);
	sysdev_class_unregister(&cls);
}

// Two classes, a (registered first) and b, each with two devices; b has two drivers.
class SysdevPowerTest : public SysdevTest {
protected:
	void SetUp() override
	{
		SysdevTest::SetUp();
		ASSERT_EQ(sysdev_class_register(&a), 0);
		ASSERT_EQ(sysdev_class_register(&b), 0);
		for (sys_device *d : {&a0, &a1, &b0, &b1})
			ASSERT_EQ(sysdev_register(d), 0);
		ASSERT_EQ(sysdev_driver_register(&b, &drv1), 0);
		ASSERT_EQ(sysdev_driver_register(&b, &drv2), 0);
		// Registering the drivers recorded an add for each device of b; the tests should see the
		// calls of the walk alone.
		calls.clear();
		// The walks expect interrupts to be off and warn otherwise. Registration is done by now,
		// and TearDown switches them on again before it unregisters anything.
		local_irq_disable();
	}
	void TearDown() override
	{
		local_irq_enable();
		sysdev_driver_unregister(&b, &drv2);
		sysdev_driver_unregister(&b, &drv1);
		for (sys_device *d : {&a0, &a1, &b0, &b1})
			sysdev_unregister(d);
		sysdev_class_unregister(&b);
		sysdev_class_unregister(&a);
		SysdevTest::TearDown();
	}

	sysdev_class a = make_class<1>("a"), b = make_class<2>("b");
	sys_device a0 = {.id = 0, .cls = &a, .kobj = {}}, a1 = {.id = 1, .cls = &a, .kobj = {}};
	sys_device b0 = {.id = 0, .cls = &b, .kobj = {}}, b1 = {.id = 1, .cls = &b, .kobj = {}};
	sysdev_driver drv1 = make_driver<1>(), drv2 = make_driver<2>();
};

TEST_F(SysdevPowerTest, SuspendRunsLastClassFirstAndResumeFirstClassFirst)
{
	// Classes go in reverse order of registration, but devices within a class go in registration
	// order. For each device the drivers suspend before the class, and on resume the class comes
	// back before them.
	EXPECT_EQ(sysdev_suspend(pm_message{PM_EVENT_SUSPEND}), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{
		"drv1 suspend b0", "drv2 suspend b0", "cls2 suspend b0",
		"drv1 suspend b1", "drv2 suspend b1", "cls2 suspend b1",
		"cls1 suspend a0", "cls1 suspend a1"}));
	calls.clear();
	EXPECT_EQ(sysdev_resume(), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{
		"cls1 resume a0", "cls1 resume a1",
		"cls2 resume b0", "drv1 resume b0", "drv2 resume b0",
		"cls2 resume b1", "drv1 resume b1", "drv2 resume b1"}));
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(SysdevPowerTest, DriverFailureResumesTheDriversBeforeItAndTheDevicesBefore)
{
	// The undo matches what was done. On b1 drv1 had suspended and is resumed; drv2 failed, and
	// the class had not been asked yet, so neither gets a resume. b0 had finished and is resumed
	// in full. Class a was not reached.
	fail_at = "drv2:b1";
	EXPECT_EQ(sysdev_suspend(pm_message{PM_EVENT_SUSPEND}), -EIO);
	EXPECT_EQ(calls, (std::vector<std::string>{
		"drv1 suspend b0", "drv2 suspend b0", "cls2 suspend b0",
		"drv1 suspend b1", "drv2 suspend b1",
		"drv1 resume b1",
		"cls2 resume b0", "drv1 resume b0", "drv2 resume b0"}));
	EXPECT_NE(host_log().find("Class driver suspend failed for b1"), std::string::npos);
}

TEST_F(SysdevPowerTest, ClassFailureResumesAllItsDriversAndTheClassesSuspendedBefore)
{
	fail_at = "cls1:a1";
	EXPECT_EQ(sysdev_suspend(pm_message{PM_EVENT_FREEZE}), -EIO);
	// Eight calls come before the undo: three for b0, three for b1, then a0 and the failing a1 at
	// index 7. Class a has no drivers, so its part of the undo is a single resume of a0.
	std::vector<std::string> undo(calls.begin() + 8, calls.end());
	EXPECT_EQ(calls[7], "cls1 suspend a1");
	EXPECT_EQ(undo, (std::vector<std::string>{
		"cls1 resume a0",
		"cls2 resume b0", "drv1 resume b0", "drv2 resume b0",
		"cls2 resume b1", "drv1 resume b1", "drv2 resume b1"}));
	EXPECT_NE(host_log().find("Class suspend failed for a1"), std::string::npos);
}

TEST_F(SysdevPowerTest, ShutdownRunsDriversThenClassFromTheLastClass)
{
	// The order is the same as for suspend, but there is no result to check and nothing to undo.
	sysdev_shutdown();
	EXPECT_EQ(calls, (std::vector<std::string>{
		"drv1 shutdown b0", "drv2 shutdown b0", "cls2 shutdown b0",
		"drv1 shutdown b1", "drv2 shutdown b1", "cls2 shutdown b1",
		"cls1 shutdown a0", "cls1 shutdown a1"}));
}

TEST_F(SysdevPowerTest, EnabledInterruptsAreReportedOnce)
{
	// Undoes what SetUp did, to run the walks under the condition they warn about.
	local_irq_enable();
	sysdev_suspend(pm_message{PM_EVENT_SUSPEND});
	sysdev_resume();
	// Once per boot and site (on entry to each walk, after each kind of routine): a test run
	// earlier in this program may have seen them already.
	int first = host_warnings();
	EXPECT_LE(first, 6);
	sysdev_suspend(pm_message{PM_EVENT_SUSPEND});
	sysdev_resume();
	// The second round passes the same places and must add no warning to the count of the first.
	EXPECT_EQ(host_warnings(), first);
	local_irq_disable();
}

int int_var;
unsigned long ulong_var;
// These macros define attr_level and attr_mask, each tied to its variable, which the show and
// store functions reach through the attribute.
SYSDEV_INT_ATTR(level, 0644, int_var);
SYSDEV_ULONG_ATTR(mask, 0644, ulong_var);

TEST(SysdevAttr, IntegerAttributesParseWithPrefixAndAcceptTrailingText)
{
	// The variable is not reset between rows, so "abc" expects the 12 left by the row before it. A
	// successful store returns the whole length, trailing text included: 5 for "12abc".
	struct {
		const char *text;
		ssize_t result;
		int value;
	} cases[] = {{"42\n", 3, 42}, {"-7", 2, -7}, {"0x10", 4, 16}, {"12abc", 5, 12}, {"abc", -EINVAL, 12}};
	int_var = 0;
	for (auto &c : cases) {
		EXPECT_EQ(sysdev_store_int(nullptr, &attr_level.attr, c.text, strlen(c.text)), c.result) << c.text;
		EXPECT_EQ(int_var, c.value) << c.text;
	}
	char buf[32];
	EXPECT_EQ(sysdev_show_int(nullptr, &attr_level.attr, buf), 3);
	EXPECT_STREQ(buf, "12\n");

	EXPECT_EQ(sysdev_store_ulong(nullptr, &attr_mask.attr, "0x1f", 4), 4);
	EXPECT_EQ(ulong_var, 0x1fu);
	EXPECT_EQ(sysdev_store_ulong(nullptr, &attr_mask.attr, "", 0), -EINVAL);
	// Unsigned longs are shown in hexadecimal without the prefix they accept, so 0x1f reads as
	// "1f" and a newline, 3 bytes. The int above is shown in decimal.
	EXPECT_EQ(sysdev_show_ulong(nullptr, &attr_mask.attr, buf), 3);
	EXPECT_STREQ(buf, "1f\n");
}

// The processor class: four possible processors, firmware reports of more.
class CpuDevTest : public SysdevTest {
protected:
	void SetUp() override
	{
		SysdevTest::SetUp();
		// The masks and counts are global to the test program, so TearDown has to put back what
		// this fixture changes.
		saved_possible = *cpu_possible_mask;
		saved_online = *cpu_online_mask;
		saved_ids = nr_cpu_ids;
		saved_total = total_cpus;
		// Processors 0 to 3 are made possible and online and the rest neither, which agrees with
		// the nr_cpu_ids of 4 set below.
		for (unsigned c = 0; c < NR_CPUS; c++) {
			set_cpu_possible(c, c < 4);
			set_cpu_online(c, c < 4);
		}
		nr_cpu_ids = 4;
		ASSERT_EQ(cpu_dev_init(), 0);
	}
	void TearDown() override
	{
		init_cpu_possible(&saved_possible);
		init_cpu_online(&saved_online);
		nr_cpu_ids = saved_ids;
		total_cpus = saved_total;
		sysdev_class_unregister(&cpu_sysdev_class);
		SysdevTest::TearDown();
	}
	std::string read(const char *file) { return host_sysfs_read(&cpu_sysdev_class.kset.kobj, file); }

	cpumask saved_possible, saved_online;
	int saved_ids, saved_total;
};

TEST_F(CpuDevTest, MaskFilesListRangesAndKernelMax)
{
	set_cpu_online(2, false);
	EXPECT_EQ(read("online"), "0-1,3\n");
	EXPECT_EQ(read("possible"), "0-3\n");
	// This is the highest processor number the build allows, not a count, and does not depend on
	// the four set up here.
	EXPECT_EQ(read("kernel_max"), "31\n");
}

TEST_F(CpuDevTest, OfflineListsUnusableProcessorsTheFirmwareReported)
{
	// The file joins two parts: possible processors that are not online, then the numbers from
	// nr_cpu_ids up to the total less one. With a total of 8 and processor 3 off that is "3" and
	// "4-7", with no merging into "3-7". A total of 5 leaves a single number, and an empty result
	// is still a line.
	struct {
		int total;
		int offline_cpu;  // -1: all four online
		const char *text;
	} cases[] = {
		{8, -1, "4-7\n"},
		{8, 3, "3,4-7\n"},
		{5, -1, "4\n"},
		{4, -1, "\n"},
		{4, 1, "1\n"},
	};
	for (auto &c : cases) {
		total_cpus = c.total;
		// An offline_cpu of -1 equals no processor number, so all four are switched on. Each row
		// sets all four again and does not depend on the one before.
		for (unsigned cpu = 0; cpu < 4; cpu++)
			set_cpu_online(cpu, (int)cpu != c.offline_cpu);
		EXPECT_EQ(read("offline"), c.text) << c.total << " " << c.offline_cpu;
	}
}

TEST_F(CpuDevTest, ProcessorDeviceHasOnlineControlOnlyWhenHotPluggable)
{
	// The node number starts at 5 so that the 0 expected after registration must have been written
	// by register_cpu.
	cpu c1 = {.node_id = 5, .hotpluggable = 1, .sysdev = {}};
	cpu c0 = {.node_id = 5, .hotpluggable = 0, .sysdev = {}};
	ASSERT_EQ(register_cpu(&c0, 0), 0);
	ASSERT_EQ(register_cpu(&c1, 1), 0);
	EXPECT_EQ(c1.node_id, 0);
	EXPECT_EQ(name(&c1.sysdev), "cpu1");
	EXPECT_EQ(get_cpu_sysdev(1), &c1.sysdev);
	// The processors are numbered 0 to 3, so 4 is out of range and gives null.
	EXPECT_EQ(get_cpu_sysdev(4), nullptr);
	EXPECT_FALSE(host_sysfs_has(&c0.sysdev.kobj, "online"));
	EXPECT_EQ(host_sysfs_read(&c1.sysdev.kobj, "online"), "1\n");
	// The control takes 0 or 1; this checks the refusal without taking a processor down.
	EXPECT_EQ(host_sysfs_write(&c1.sysdev.kobj, "online", "2"), -EINVAL);

	per_cpu(cpu_info, 1).phys_proc_id = 0;
	per_cpu(cpu_info, 1).cpu_core_id = 1;
	// 0x3 has bits 0 and 1 set: processors 0 and 1 share a package. The thread siblings are
	// processor 1 alone, so the two lists read differently.
	cpumask siblings = {{0x3}};
	per_cpu(cpu_core_map, 1) = siblings;
	per_cpu(cpu_sibling_map, 1) = *cpumask_of(1);
	// The files of processors 0 and 1 are there despite the error, which is why they can be read
	// below.
	ASSERT_EQ(topology_sysfs_init(), -ENODEV);  // processors 2 and 3 have no device
	EXPECT_EQ(host_sysfs_read(&c1.sysdev.kobj, "topology/core_id"), "1\n");
	EXPECT_EQ(host_sysfs_read(&c1.sysdev.kobj, "topology/core_siblings"), "00000003\n");
	EXPECT_EQ(host_sysfs_read(&c1.sysdev.kobj, "topology/core_siblings_list"), "0-1\n");
	EXPECT_EQ(host_sysfs_read(&c1.sysdev.kobj, "topology/thread_siblings_list"), "1\n");

	unregister_cpu(&c1);
	unregister_cpu(&c0);
	// Unregistering also clears the entry by which the device is looked up, so no pointer to the
	// local c1 is left there.
	EXPECT_EQ(get_cpu_sysdev(1), nullptr);
}

} // namespace
