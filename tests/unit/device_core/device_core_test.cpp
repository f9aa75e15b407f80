// The device core: binding order, probe failures, unbinding, the device life cycle and its
// references, names, uevent variables, glue directories and the bus-wide helpers.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sysfs_host.h"

#include "../../../drivers/base/base.h"

#include <quorv/device.h>
#include <quorv/devres.h>
#include <quorv/errno.h>
#include <quorv/kdev_t.h>
#include <quorv/notifier.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> trace;  // what the bus, the drivers and the notifier saw, in order

struct tdrv {
	device_driver drv;
	const char *accepts;  // device names this driver matches, space separated
	int probe_result;
};

struct tdev {
	device dev;
	int released;
};

tdrv *to_tdrv(device_driver *drv) { return container_of(drv, tdrv, drv); }

bool name_in(const char *list, const char *name)
{
	std::string l = std::string(" ") + list + " ";
	return l.find(std::string(" ") + name + " ") != std::string::npos;
}

int tbus_match(device *dev, device_driver *drv) { return name_in(to_tdrv(drv)->accepts, dev_name(dev)); }

int devres_released;
device *devres_last;

void managed_release(device *dev, void *)
{
	devres_released++;
	devres_last = dev;
	trace.push_back(std::string("devres ") + dev_name(dev));
}

int tdrv_probe(device *dev)
{
	tdrv *d = to_tdrv(dev->driver);
	trace.push_back(std::string("probe ") + d->drv.name + " " + dev_name(dev));
	// What the probe acquires is let go when it fails or the driver is released.
	void *res = devres_alloc(managed_release, 16, GFP_KERNEL);
	if (res)
		devres_add(dev, res);
	// A probe in progress is visible to the start-up wait.
	if (driver_probe_done() != -EBUSY)
		trace.push_back("probe not counted");
	return d->probe_result;
}

int tdrv_remove(device *dev)
{
	trace.push_back(std::string("remove ") + dev->driver->name + " " + dev_name(dev));
	return 0;
}

int bus_probe(device *dev)
{
	trace.push_back(std::string("bus probe ") + dev_name(dev));
	return 0;
}

int notified(notifier_block *, unsigned long event, void *data)
{
	trace.push_back("event " + std::to_string(event) + " " + dev_name(static_cast<device *>(data)));
	return 0;
}

notifier_block tbus_nb = {.notifier_call = notified, .next = nullptr, .priority = 0};

bus_type tbus;

void tdev_release(device *dev) { container_of(dev, tdev, dev)->released++; }

class DeviceCore : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		trace.clear();
		devres_released = 0;
		devres_last = nullptr;
		init_task.ve_task_info.exec_env = &ve0;
		ASSERT_EQ(devices_init(), 0);
		ASSERT_EQ(buses_init(), 0);
		tbus = {};
		tbus.name = "tbus";
		tbus.match = tbus_match;
		ASSERT_EQ(bus_register(&tbus), 0);
		ASSERT_EQ(bus_register_notifier(&tbus, &tbus_nb), 0);
	}

	void TearDown() override
	{
		bus_unregister(&tbus);
		kset_unregister(bus_kset);
		bus_kset = nullptr;
		if (ve0._virtual_dir) {
			kobject_put(ve0._virtual_dir);
			ve0._virtual_dir = nullptr;
		}
		devices_fini();
	}

	void init_drv(tdrv &d, const char *name, const char *accepts, int result = 0)
	{
		d = {};
		d.drv.name = name;
		d.drv.bus = &tbus;
		d.drv.probe = tdrv_probe;
		d.drv.remove = tdrv_remove;
		d.accepts = accepts;
		d.probe_result = result;
	}

	int add_dev(tdev &d, const char *name, device *parent = nullptr, bus_type *bus = &tbus)
	{
		d = {};
		d.dev.init_name = name;
		d.dev.bus = bus;
		d.dev.parent = parent;
		d.dev.release = tdev_release;
		return device_register(&d.dev);
	}

	std::vector<std::string> probes()
	{
		std::vector<std::string> out;
		for (auto &t : trace)
			if (t.rfind("probe", 0) == 0 || t.rfind("remove", 0) == 0 || t.rfind("bus probe", 0) == 0)
				out.push_back(t);
		return out;
	}
};

int refs(device *dev) { return __atomic_load_n(&dev->kobj.kref.refcount.counter, __ATOMIC_SEQ_CST); }

TEST_F(DeviceCore, DevicesBeforeAndAfterTheirDriverBindInOrderToTheFirstMatchingDriver)
{
	tdev d1, d2, d3;
	tdrv a, b;
	ASSERT_EQ(add_dev(d1, "d1"), 0);
	ASSERT_EQ(add_dev(d2, "d2"), 0);
	EXPECT_EQ(d1.dev.driver, nullptr);

	// Registration offers the devices already on the bus in their order.
	init_drv(a, "a", "d2 d3 d1");
	init_drv(b, "b", "d1 d2 d3");
	ASSERT_EQ(driver_register(&a.drv), 0);
	ASSERT_EQ(driver_register(&b.drv), 0);
	// A device added later goes to the first registered driver that matches.
	ASSERT_EQ(add_dev(d3, "d3"), 0);

	EXPECT_EQ(probes(), (std::vector<std::string>{"probe a d1", "probe a d2", "probe a d3"}));
	EXPECT_EQ(d3.dev.driver, &a.drv);
	for (auto &t : trace)
		EXPECT_NE(t, "probe not counted");
	EXPECT_EQ(driver_probe_done(), 0);

	driver_unregister(&b.drv);
	driver_unregister(&a.drv);
	device_unregister(&d3.dev);
	device_unregister(&d2.dev);
	device_unregister(&d1.dev);
}

TEST_F(DeviceCore, FailedProbeLeavesTheDeviceUnboundAndTriesTheNextDriver)
{
	struct Case {
		int error;
		bool logged;
	} cases[] = {{-ENODEV, false}, {-ENXIO, false}, {-EIO, true}, {-ENOMEM, true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.error);
		trace.clear();
		host_log_clear();
		int before = devres_released;
		tdrv bad, good;
		tdev d;
		init_drv(bad, "bad", "d", c.error);
		init_drv(good, "good", "x");  // matches nothing yet
		ASSERT_EQ(driver_register(&bad.drv), 0);
		ASSERT_EQ(driver_register(&good.drv), 0);
		ASSERT_EQ(add_dev(d, "d"), 0);

		EXPECT_EQ(d.dev.driver, nullptr);
		EXPECT_EQ(devres_released, before + 1);
		EXPECT_EQ(devres_last, &d.dev);
		std::string msg = "bad: probe of d failed with error " + std::to_string(c.error);
		EXPECT_EQ(host_log().find(msg) != std::string::npos, c.logged) << host_log();

		// A new offer walks the drivers again in order: the next matching one binds.
		good.accepts = "d";
		EXPECT_EQ(device_attach(&d.dev), 1);
		EXPECT_EQ(d.dev.driver, &good.drv);
		EXPECT_EQ(probes(), (std::vector<std::string>{"probe bad d", "probe bad d", "probe good d"}));

		device_unregister(&d.dev);
		driver_unregister(&good.drv);
		driver_unregister(&bad.drv);
	}
}

TEST_F(DeviceCore, ReleaseRunsRemoveBetweenTheUnbindEvents)
{
	tdrv a;
	tdev d;
	init_drv(a, "a", "d");
	ASSERT_EQ(driver_register(&a.drv), 0);
	ASSERT_EQ(add_dev(d, "d"), 0);
	ASSERT_EQ(d.dev.driver, &a.drv);
	trace.clear();
	int before = devres_released;

	device_release_driver(&d.dev);
	EXPECT_EQ(trace, (std::vector<std::string>{"event 4 d", "remove a d", "devres d", "event 5 d"}));
	EXPECT_EQ(d.dev.driver, nullptr);
	EXPECT_EQ(devres_released, before + 1);
	// Nothing bound: a second release does nothing.
	trace.clear();
	device_release_driver(&d.dev);
	EXPECT_TRUE(trace.empty());

	device_unregister(&d.dev);
	driver_unregister(&a.drv);
}

TEST_F(DeviceCore, DriverUnregisterUnbindsFromTheLastBoundToTheFirst)
{
	tdrv a;
	tdev d[3];
	init_drv(a, "a", "d0 d1 d2");
	ASSERT_EQ(driver_register(&a.drv), 0);
	ASSERT_EQ(add_dev(d[0], "d0"), 0);
	ASSERT_EQ(add_dev(d[1], "d1"), 0);
	ASSERT_EQ(add_dev(d[2], "d2"), 0);
	trace.clear();

	driver_unregister(&a.drv);
	EXPECT_EQ(trace, (std::vector<std::string>{"event 4 d2", "remove a d2", "devres d2", "event 5 d2",
						   "event 4 d1", "remove a d1", "devres d1", "event 5 d1",
						   "event 4 d0", "remove a d0", "devres d0", "event 5 d0"}));
	for (tdev &x : d) {
		EXPECT_EQ(x.dev.driver, nullptr);
		device_unregister(&x.dev);
	}
}

TEST_F(DeviceCore, BusMethodsWinOverTheDriversWithAWarning)
{
	tbus.probe = bus_probe;
	tdrv a;
	tdev d;
	init_drv(a, "a", "d");
	ASSERT_EQ(driver_register(&a.drv), 0);
	EXPECT_NE(host_log().find("Driver 'a' needs updating - please use bus_type methods"), std::string::npos);
	ASSERT_EQ(add_dev(d, "d"), 0);
	EXPECT_EQ(probes(), (std::vector<std::string>{"bus probe d"}));
	EXPECT_EQ(d.dev.driver, &a.drv);
	device_unregister(&d.dev);
	driver_unregister(&a.drv);
	tbus.probe = nullptr;
}

TEST_F(DeviceCore, SecondDriverOfOneNameIsRefused)
{
	tdrv a, a2;
	init_drv(a, "a", "");
	init_drv(a2, "a", "");
	ASSERT_EQ(driver_register(&a.drv), 0);
	EXPECT_EQ(driver_register(&a2.drv), -EBUSY);
	EXPECT_NE(host_log().find("Error: Driver 'a' is already registered, aborting..."), std::string::npos);
	EXPECT_EQ(driver_find("a", &tbus), &a.drv);
	put_driver(&a.drv);
	driver_unregister(&a.drv);
	EXPECT_EQ(driver_find("a", &tbus), nullptr);

	// Unregistering what was never registered only warns.
	int warnings = host_warnings();
	driver_unregister(&a2.drv);
	EXPECT_EQ(host_warnings(), warnings + 1);
}

TEST_F(DeviceCore, AutoprobeOffLeavesDevicesUnboundUntilARescan)
{
	tbus.p->drivers_autoprobe = 0;
	tdrv a;
	tdev d;
	init_drv(a, "a", "d");
	ASSERT_EQ(driver_register(&a.drv), 0);
	ASSERT_EQ(add_dev(d, "d"), 0);
	EXPECT_EQ(d.dev.driver, nullptr);
	EXPECT_EQ(bus_rescan_devices(&tbus), 0);
	EXPECT_EQ(d.dev.driver, &a.drv);
	// Bound devices are left alone by a second rescan.
	EXPECT_EQ(bus_rescan_devices(&tbus), 0);
	EXPECT_EQ(probes(), (std::vector<std::string>{"probe a d"}));
	device_unregister(&d.dev);
	driver_unregister(&a.drv);
}

TEST_F(DeviceCore, LifeCycleReferencesAndReleaseRunOnce)
{
	tdev parent, child;
	ASSERT_EQ(add_dev(parent, "parent", nullptr, nullptr), 0);
	ASSERT_EQ(add_dev(child, "child", &parent.dev, nullptr), 0);
	// The parent's child list holds the child; the child holds its parent twice (device and
	// directory).
	EXPECT_EQ(refs(&child.dev), 2);
	EXPECT_EQ(refs(&parent.dev), 3);
	EXPECT_EQ(child.dev.kobj.parent, &parent.dev.kobj);
	EXPECT_TRUE(device_is_registered(&child.dev));

	device *got = get_device(&child.dev);
	EXPECT_EQ(got, &child.dev);
	device_unregister(&child.dev);
	EXPECT_EQ(child.released, 0);
	EXPECT_EQ(refs(&parent.dev), 1);
	put_device(got);
	EXPECT_EQ(child.released, 1);

	device_unregister(&parent.dev);
	EXPECT_EQ(parent.released, 1);
	EXPECT_EQ(get_device(nullptr), nullptr);
	put_device(nullptr);
}

TEST_F(DeviceCore, NamesComeFromInitNameOrTheDeviceIsRefused)
{
	tdev d;
	ASSERT_EQ(add_dev(d, "first"), 0);
	EXPECT_STREQ(dev_name(&d.dev), "first");
	EXPECT_EQ(d.dev.init_name, nullptr);
	device_unregister(&d.dev);

	tdev nameless{};
	nameless.dev.release = tdev_release;
	EXPECT_EQ(device_register(&nameless.dev), -EINVAL);
	EXPECT_EQ(nameless.dev.p, nullptr);
	EXPECT_FALSE(device_is_registered(&nameless.dev));
	put_device(&nameless.dev);
	EXPECT_EQ(nameless.released, 1);

	// A slash would be a path in sysfs: it is kept as '!'.
	tdev slashed{};
	slashed.dev.release = tdev_release;
	ASSERT_EQ(dev_set_name(&slashed.dev, "cciss/%s", "c0d0"), 0);
	EXPECT_STREQ(dev_name(&slashed.dev), "cciss!c0d0");
	ASSERT_EQ(device_register(&slashed.dev), 0);
	device_unregister(&slashed.dev);
}

TEST_F(DeviceCore, ReleaseWithoutAnyReleaseOperationWarns)
{
	auto *dev = static_cast<device *>(kzalloc(sizeof(device), GFP_KERNEL));
	ASSERT_EQ(dev_set_name(dev, "orphan"), 0);
	device_initialize(dev);
	int warnings = host_warnings();
	put_device(dev);
	EXPECT_EQ(host_warnings(), warnings + 1);
	EXPECT_NE(host_log().find("Device 'orphan' does not have a release() function, it is broken and must be fixed."),
		  std::string::npos);
	kfree(dev);
}

std::vector<std::string> uevent_vars(device *dev)
{
	kset *set = ve0.devices_kset;
	auto *env = static_cast<kobj_uevent_env *>(kzalloc(sizeof(kobj_uevent_env), GFP_KERNEL));
	std::vector<std::string> out;
	if (set->uevent_ops->filter(set, &dev->kobj)) {
		out.push_back(std::string("SUBSYSTEM=") + set->uevent_ops->name(set, &dev->kobj));
		set->uevent_ops->uevent(set, &dev->kobj, env);
		for (int i = 0; i < env->envp_idx; i++)
			out.push_back(env->envp[i]);
	}
	kfree(env);
	return out;
}

device_type disk_type = {.name = "disk", .groups = nullptr, .uevent = nullptr, .devnode = nullptr,
			 .release = nullptr, .pm = nullptr};

TEST_F(DeviceCore, UeventVariablesFollowNumberTypeAndDriver)
{
	tdrv a;
	init_drv(a, "a", "cciss!c0d0");
	ASSERT_EQ(driver_register(&a.drv), 0);

	tdev numbered{};
	numbered.dev.bus = &tbus;
	numbered.dev.devt = MKDEV(104u, 3u);
	numbered.dev.type = &disk_type;
	numbered.dev.release = tdev_release;
	ASSERT_EQ(dev_set_name(&numbered.dev, "cciss/c0d0"), 0);
	ASSERT_EQ(device_register(&numbered.dev), 0);
	EXPECT_EQ(uevent_vars(&numbered.dev),
		  (std::vector<std::string>{"SUBSYSTEM=tbus", "MAJOR=104", "MINOR=3", "DEVNAME=cciss/c0d0",
					    "DEVTYPE=disk", "DRIVER=a"}));

	tdev plain;
	ASSERT_EQ(add_dev(plain, "plain"), 0);
	EXPECT_EQ(uevent_vars(&plain.dev), (std::vector<std::string>{"SUBSYSTEM=tbus"}));

	// Without bus or class a device sends no events.
	tdev loose;
	ASSERT_EQ(add_dev(loose, "loose", nullptr, nullptr), 0);
	EXPECT_TRUE(uevent_vars(&loose.dev).empty());

	device_unregister(&loose.dev);
	device_unregister(&plain.dev);
	device_unregister(&numbered.dev);
	driver_unregister(&a.drv);
}

// The smallest registered class the core needs: its private record with the glue-directory set.
struct test_class {
	class_ cls;
	class_private cp;

	explicit test_class(const char *name) : cls{}, cp{}
	{
		cls.name = name;
		cls.p = &cp;
		cp.class_ = &cls;
		klist_init(&cp.class_devices, nullptr, nullptr);
		INIT_LIST_HEAD(&cp.class_interfaces);
		kset_init(&cp.class_dirs);
		mutex_init(&cp.class_mutex);
	}
};

TEST_F(DeviceCore, ParentlessClassDevicesShareOneGlueDirectoryUnderVirtual)
{
	test_class tc("mem");
	tdev a{}, b{};
	for (tdev *d : {&a, &b}) {
		d->dev.class_ = &tc.cls;
		d->dev.release = tdev_release;
	}
	a.dev.init_name = "null";
	b.dev.init_name = "zero";
	ASSERT_EQ(device_register(&a.dev), 0);
	ASSERT_EQ(device_register(&b.dev), 0);

	kobject *glue = a.dev.kobj.parent;
	ASSERT_NE(glue, nullptr);
	EXPECT_STREQ(kobject_name(glue), "mem");
	EXPECT_EQ(b.dev.kobj.parent, glue);
	ASSERT_NE(ve0._virtual_dir, nullptr);
	EXPECT_EQ(glue->parent, ve0._virtual_dir);
	EXPECT_STREQ(kobject_name(ve0._virtual_dir), "virtual");

	// A class device below a class device goes directly below it.
	tdev child{};
	child.dev.class_ = &tc.cls;
	child.dev.parent = &a.dev;
	child.dev.release = tdev_release;
	child.dev.init_name = "sub";
	ASSERT_EQ(device_register(&child.dev), 0);
	EXPECT_EQ(child.dev.kobj.parent, &a.dev.kobj);
	device_unregister(&child.dev);

	device_unregister(&a.dev);
	EXPECT_FALSE(list_empty(&tc.cp.class_dirs.list));
	device_unregister(&b.dev);
	EXPECT_TRUE(list_empty(&tc.cp.class_dirs.list));
}

TEST_F(DeviceCore, FailedClassDeviceLeavesNoGlueDirectory)
{
	test_class tc("input");
	tdev d{};
	d.dev.class_ = &tc.cls;
	d.dev.release = tdev_release;
	d.dev.init_name = "event0";
	host_sysfs_fail_dir("event0", -ENOMEM);
	EXPECT_EQ(device_register(&d.dev), -ENOMEM);
	EXPECT_TRUE(list_empty(&tc.cp.class_dirs.list));
	put_device(&d.dev);
	EXPECT_EQ(d.released, 1);
}

struct recorded_intf {
	class_interface intf;
	std::vector<std::string> seen;
};

int intf_add(device *dev, class_interface *intf)
{
	container_of(intf, recorded_intf, intf)->seen.push_back(std::string("add ") + dev_name(dev));
	return 0;
}

void intf_remove(device *dev, class_interface *intf)
{
	container_of(intf, recorded_intf, intf)->seen.push_back(std::string("remove ") + dev_name(dev));
}

TEST_F(DeviceCore, ClassInterfacesHearOfDevicesComingAndGoing)
{
	test_class tc("tty");
	recorded_intf ri{};
	ri.intf.class_ = &tc.cls;
	ri.intf.add_dev = intf_add;
	ri.intf.remove_dev = intf_remove;
	list_add_tail(&ri.intf.node, &tc.cp.class_interfaces);

	tdev d{};
	d.dev.class_ = &tc.cls;
	d.dev.devt = MKDEV(4u, 64u);
	d.dev.release = tdev_release;
	d.dev.init_name = "ttyS0";
	ASSERT_EQ(device_register(&d.dev), 0);
	device_unregister(&d.dev);
	EXPECT_EQ(ri.seen, (std::vector<std::string>{"add ttyS0", "remove ttyS0"}));
}

int all_equal(const device *, const device *) { return 0; }
int collect(device *dev, void *data)
{
	static_cast<std::vector<std::string> *>(data)->push_back(dev_name(dev));
	return 0;
}

TEST_F(DeviceCore, SortingWithAllDevicesEqualReversesTheBusOrder)
{
	tdev d[3];
	const char *names[] = {"x0", "x1", "x2"};
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(add_dev(d[i], names[i]), 0);
	bus_sort_breadthfirst(&tbus, all_equal);
	std::vector<std::string> order;
	EXPECT_EQ(bus_for_each_dev(&tbus, nullptr, &order, collect), 0);
	EXPECT_EQ(order, (std::vector<std::string>{"x2", "x1", "x0"}));

	// A start device begins the walk after it.
	order.clear();
	EXPECT_EQ(bus_for_each_dev(&tbus, &d[1].dev, &order, collect), 0);
	EXPECT_EQ(order, (std::vector<std::string>{"x0"}));
	device *found = bus_find_device_by_name(&tbus, nullptr, "x1\n");
	EXPECT_EQ(found, &d[1].dev);
	put_device(found);
	EXPECT_EQ(bus_for_each_dev(nullptr, nullptr, &order, collect), -EINVAL);
	for (tdev &x : d)
		device_unregister(&x.dev);
}

TEST_F(DeviceCore, MoveChangesTheParentAndItsChildren)
{
	tdev p1, p2, c;
	ASSERT_EQ(add_dev(p1, "p1", nullptr, nullptr), 0);
	ASSERT_EQ(add_dev(p2, "p2", nullptr, nullptr), 0);
	ASSERT_EQ(add_dev(c, "c", &p1.dev, nullptr), 0);

	ASSERT_EQ(device_move(&c.dev, &p2.dev, DPM_ORDER_DEV_AFTER_PARENT), 0);
	EXPECT_EQ(c.dev.parent, &p2.dev);
	EXPECT_EQ(c.dev.kobj.parent, &p2.dev.kobj);
	std::vector<std::string> kids1, kids2;
	device_for_each_child(&p1.dev, &kids1, collect);
	device_for_each_child(&p2.dev, &kids2, collect);
	EXPECT_TRUE(kids1.empty());
	EXPECT_EQ(kids2, (std::vector<std::string>{"c"}));
	// The power-management order puts the child right after its new parent.
	EXPECT_EQ(c.dev.power.entry.prev, &p2.dev.power.entry);
	EXPECT_EQ(refs(&p1.dev), 1);

	device_unregister(&c.dev);
	device_unregister(&p2.dev);
	device_unregister(&p1.dev);
}

int shutdowns;
void count_shutdown(device *) { shutdowns++; }

TEST_F(DeviceCore, ShutdownFromAContainerOnlyComplains)
{
	tbus.shutdown = count_shutdown;
	tdev d;
	ASSERT_EQ(add_dev(d, "d"), 0);
	shutdowns = 0;
	ve_struct other{};
	init_task.ve_task_info.exec_env = &other;
	device_shutdown();
	init_task.ve_task_info.exec_env = &ve0;
	EXPECT_EQ(shutdowns, 0);
	EXPECT_NE(host_log().find("BUG: device_shutdown call from inside VE"), std::string::npos);
	device_unregister(&d.dev);
	tbus.shutdown = nullptr;
}

TEST_F(DeviceCore, UnregisteredDevicesAreNotProbedAndRenamesKeepTheSlashRule)
{
	tdrv a;
	init_drv(a, "a", "loose d");
	ASSERT_EQ(driver_register(&a.drv), 0);
	tdev loose{};
	loose.dev.bus = &tbus;
	loose.dev.release = tdev_release;
	ASSERT_EQ(dev_set_name(&loose.dev, "loose"), 0);
	device_initialize(&loose.dev);
	EXPECT_EQ(driver_probe_device(&a.drv, &loose.dev), -ENODEV);
	EXPECT_TRUE(probes().empty());
	put_device(&loose.dev);
	EXPECT_EQ(loose.released, 1);

	tdev d;
	ASSERT_EQ(add_dev(d, "d"), 0);
	EXPECT_EQ(d.dev.driver, &a.drv);
	ASSERT_EQ(device_rename(&d.dev, "e"), 0);
	EXPECT_STREQ(dev_name(&d.dev), "e");
	EXPECT_EQ(device_rename(nullptr, "x"), -EINVAL);
	device_unregister(&d.dev);
	EXPECT_EQ(probes(), (std::vector<std::string>{"probe a d", "remove a e"}));
	driver_unregister(&a.drv);
}

TEST_F(DeviceCore, FailedDirectoryUnwindsTheAdd)
{
	tdev parent;
	ASSERT_EQ(add_dev(parent, "parent", nullptr, nullptr), 0);
	int dirs = host_sysfs_dirs();
	host_sysfs_fail_dir("clash", -EEXIST);
	tdev d;
	EXPECT_EQ(add_dev(d, "clash", &parent.dev), -EEXIST);
	EXPECT_EQ(d.dev.p, nullptr);
	EXPECT_FALSE(device_is_registered(&d.dev));
	EXPECT_EQ(refs(&parent.dev), 1);
	EXPECT_EQ(host_sysfs_dirs(), dirs);
	EXPECT_TRUE(trace.empty());
	put_device(&d.dev);
	EXPECT_EQ(d.released, 1);
	device_unregister(&parent.dev);
}

TEST_F(DeviceCore, DriverDataLivesInThePrivatePart)
{
	tdev d{};
	EXPECT_EQ(dev_get_drvdata(&d.dev), nullptr);
	EXPECT_EQ(dev_get_drvdata(nullptr), nullptr);
	int cookie;
	ASSERT_EQ(dev_set_drvdata(&d.dev, &cookie), 0);
	EXPECT_EQ(dev_get_drvdata(&d.dev), &cookie);
	d.dev.init_name = "d";
	d.dev.release = tdev_release;
	ASSERT_EQ(device_register(&d.dev), 0);
	EXPECT_EQ(dev_get_drvdata(&d.dev), &cookie);
	EXPECT_STREQ(dev_driver_string(&d.dev), "");
	device_unregister(&d.dev);
}

}  // namespace
