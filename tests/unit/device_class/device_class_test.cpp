// Device classes: class devices made and found by number, interfaces told about devices in
// order, walks with a start and a type filter, attributes, and the refusals.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sysfs_host.h"

#include "../../../drivers/base/base.h"

#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/kdev_t.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include <string>
#include <vector>

namespace {

// The interface callbacks get no user pointer, so they log to this shared list; SetUp clears it
// for each test.
std::vector<std::string> calls;

int record_add(device *dev, class_interface *) { calls.push_back(std::string("add ") + dev_name(dev)); return 0; }
void record_remove(device *dev, class_interface *) { calls.push_back(std::string("remove ") + dev_name(dev)); }

// Each test starts with a registered class "widget" without devices. Tests may leave devices
// behind, since TearDown removes whatever is still in the class before destroying it.
class DeviceClassTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		calls.clear();
		current->ve_task_info.exec_env = &ve0;
		// Devices come up before classes, and TearDown takes them down in the reverse order.
		ASSERT_EQ(devices_init(), 0);
		ASSERT_EQ(classes_init(), 0);
		cls = class_create(nullptr, "widget");
		ASSERT_FALSE(IS_ERR(cls));
	}
	void TearDown() override
	{
		// Matches whatever it is given, so each search returns the first device left and the loop
		// ends when the class is empty.
		auto any = [](device *, void *) { return 1; };
		while (device *dev = class_find_device(cls, nullptr, nullptr, any)) {
			// class_find_device returned the device with a reference of its own. Dropping it first
			// is possible because the registration still holds the device until device_unregister.
			put_device(dev);
			device_unregister(dev);
		}
		class_destroy(cls);
		classes_fini();
		devices_fini();
	}

	device *make(unsigned minor, const char *name)
	{
		// The name goes through "%s" so that a percent sign in it is not taken as a format. The
		// minor is what device_destroy later finds the device by.
		device *dev = device_create(cls, nullptr, MKDEV(240u, minor), nullptr, "%s", name);
		EXPECT_FALSE(IS_ERR(dev));
		return dev;
	}

	std::vector<std::string> walk(device *start, const device_type *type)
	{
		// The names are copied, so the result stays valid after the devices are gone.
		std::vector<std::string> names;
		class_dev_iter iter;
		class_dev_iter_init(&iter, cls, start, type);
		while (device *dev = class_dev_iter_next(&iter))
			names.push_back(dev_name(dev));
		// Every class_dev_iter_init needs this call, which gives up what the iterator still holds
		// on the class list.
		class_dev_iter_exit(&iter);
		return names;
	}

	class_ *cls = nullptr;
};

// strcmp gives 0 for equal names and the search wants nonzero for a match, hence the negation.
int match_name(device *dev, void *data) { return !strcmp(dev_name(dev), static_cast<const char *>(data)); }

TEST_F(DeviceClassTest, ClassDeviceIsNamedCarriesDataAndIsFoundThenDestroyedByNumber)
{
	int data = 7;
	device *dev = device_create(cls, nullptr, MKDEV(240u, 3u), &data, "w%d", 3);
	ASSERT_FALSE(IS_ERR(dev));
	EXPECT_STREQ(dev_name(dev), "w3");
	EXPECT_EQ(dev_get_drvdata(dev), &data);
	EXPECT_EQ(dev->class_, cls);

	device *found = class_find_device(cls, nullptr, (void *)"w3", match_name);
	EXPECT_EQ(found, dev);
	// Without this the reference from the search would keep the device alive after device_destroy
	// below.
	put_device(found);

	device_destroy(cls, MKDEV(240u, 4u));  // an unknown number changes nothing
	EXPECT_EQ(walk(nullptr, nullptr), std::vector<std::string>{"w3"});
	device_destroy(cls, MKDEV(240u, 3u));
	EXPECT_TRUE(walk(nullptr, nullptr).empty());
	EXPECT_EQ(class_find_device(cls, nullptr, (void *)"w3", match_name), nullptr);
}

TEST_F(DeviceClassTest, InterfaceSeesExistingDevicesInJoinOrderThenLaterOnesAndRemovals)
{
	make(1, "a");
	make(2, "b");
	make(3, "c");
	class_interface intf = {.node = {}, .class_ = cls, .add_dev = record_add, .remove_dev = record_remove};
	ASSERT_EQ(class_interface_register(&intf), 0);
	// Registration itself reports the devices already present, before it returns.
	EXPECT_EQ(calls, (std::vector<std::string>{"add a", "add b", "add c"}));

	calls.clear();
	make(4, "d");
	device_destroy(cls, MKDEV(240u, 2u));
	EXPECT_EQ(calls, (std::vector<std::string>{"add d", "remove b"}));

	calls.clear();
	class_interface_unregister(&intf);
	// Leaving reports a removal for each device still present, in join order and not reversed; b
	// is missing because its removal was reported earlier.
	EXPECT_EQ(calls, (std::vector<std::string>{"remove a", "remove c", "remove d"}));
	// The node is reinitialised when it is unlinked, so it points at itself and not into the
	// class's list.
	EXPECT_TRUE(list_empty(&intf.node));

	calls.clear();
	for (unsigned minor : {1u, 3u, 4u})
		device_destroy(cls, MKDEV(240u, minor));
	EXPECT_TRUE(calls.empty());  // the interface is gone
}

TEST_F(DeviceClassTest, InterfaceWithoutClassIsRefused)
{
	class_interface none = {.node = {}, .class_ = nullptr, .add_dev = record_add, .remove_dev = nullptr};
	EXPECT_EQ(class_interface_register(nullptr), -ENODEV);
	EXPECT_EQ(class_interface_register(&none), -ENODEV);
	// This class is named but was never registered, so it has no private part; that is refused
	// with the same error as no class at all.
	class_ ghost = {};
	ghost.name = "ghost";
	none.class_ = &ghost;
	EXPECT_EQ(class_interface_register(&none), -ENODEV);
	none.class_ = nullptr;
	class_interface_unregister(&none);  // nothing to undo
}

// Types outlive the devices that point at them.
device_type disk = {.name = "disk", .groups = nullptr, .uevent = nullptr, .devnode = nullptr, .release = nullptr,
		    .pm = nullptr};
device_type part = {.name = "partition", .groups = nullptr, .uevent = nullptr, .devnode = nullptr,
		    .release = nullptr, .pm = nullptr};

TEST_F(DeviceClassTest, WalksStartAfterTheGivenDeviceAndFilterByType)
{
	device *a = make(1, "a");
	device *b = make(2, "b");
	device *c = make(3, "c");
	// The type is set on the finished device, and the walk compares type pointers, not type names.
	a->type = &disk;
	b->type = &part;
	c->type = &disk;

	EXPECT_EQ(walk(nullptr, nullptr), (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_EQ(walk(a, nullptr), (std::vector<std::string>{"b", "c"}));
	EXPECT_EQ(walk(nullptr, &disk), (std::vector<std::string>{"a", "c"}));
	// The start device is itself left out even though its type fits, and c after it is a disk, so
	// nothing remains.
	EXPECT_EQ(walk(b, &part), std::vector<std::string>{});

	std::vector<std::string> seen;
	// A nonzero result from the callback ends the walk and is passed to the caller: 42 at b, so c
	// is never visited.
	int stop = class_for_each_device(cls, nullptr, &seen, [](device *dev, void *data) {
		static_cast<std::vector<std::string> *>(data)->push_back(dev_name(dev));
		return !strcmp(dev_name(dev), "b") ? 42 : 0;
	});
	EXPECT_EQ(stop, 42);
	EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(class_find_device(cls, b, (void *)"a", match_name), nullptr);  // a lies before b
}

TEST_F(DeviceClassTest, NeverRegisteredClassWarnsInsteadOfFaulting)
{
	class_ ghost = {};
	ghost.name = "ghost";
	// The callback would return 1, so -EINVAL shows that it was not called.
	EXPECT_EQ(class_for_each_device(&ghost, nullptr, nullptr, [](device *, void *) { return 1; }), -EINVAL);
	EXPECT_EQ(class_find_device(&ghost, nullptr, nullptr, match_name), nullptr);
	EXPECT_EQ(host_warnings(), 2);
	EXPECT_NE(host_log().find("class_for_each_device called for class 'ghost' before it was initialized"),
		  std::string::npos);
	EXPECT_NE(host_log().find("class_find_device called for class 'ghost' before it was initialized"),
		  std::string::npos);
	// A null class is turned away before the null callback could matter.
	EXPECT_EQ(class_for_each_device(nullptr, nullptr, nullptr, nullptr), -EINVAL);
}

TEST_F(DeviceClassTest, RefusedClassesAndDevicesLeaveNothingBehind)
{
	// The fault is tied to the directory name, so the fixture's own class is not affected.
	host_sysfs_fail_dir("broken", -ENOMEM);
	class_ *bad = class_create(nullptr, "broken");
	ASSERT_TRUE(IS_ERR(bad));
	EXPECT_EQ(PTR_ERR(bad), -ENOMEM);
	class_destroy(bad);  // an error pointer is ignored
	class_destroy(nullptr);

	class_ plain = {};
	plain.name = "broken";
	host_sysfs_fail_dir("broken", -EEXIST);
	EXPECT_EQ(class_register(&plain), -EEXIST);
	// p marks a class as registered, so a failed class_register must leave it null.
	EXPECT_EQ(plain.p, nullptr);

	EXPECT_EQ(PTR_ERR(device_create(nullptr, nullptr, 0, nullptr, "x")), -ENODEV);
	// bad still holds the error pointer, which is refused like a null class and not followed.
	EXPECT_EQ(PTR_ERR(device_create(bad, nullptr, 0, nullptr, "x")), -ENODEV);
	device *kept = make(1, "kept");
	// Counted after "kept" is made, so any directory left over from "dup" would show as a
	// difference.
	int dirs = host_sysfs_dirs();
	host_sysfs_fail_dir("dup", -EEXIST);
	EXPECT_EQ(PTR_ERR(device_create(cls, nullptr, MKDEV(240u, 9u), nullptr, "dup")), -EEXIST);
	EXPECT_EQ(host_sysfs_dirs(), dirs);
	EXPECT_EQ(walk(nullptr, nullptr), std::vector<std::string>{"kept"});
	EXPECT_EQ(dev_name(kept), std::string("kept"));
}

ssize_t show_answer(class_ *c, char *buf) { return sprintf(buf, "%s 42\n", c->name); }

TEST_F(DeviceClassTest, ClassAttributesAreMadeInOrderAndCallTheirOperations)
{
	// The array is walked up to the __ATTR_NULL entry, which has no name; without it registration
	// would run past the end.
	class_attribute attrs[] = {
		{.attr = {.name = "answer", .owner = nullptr, .mode = 0444}, .show = show_answer, .store = nullptr},
		{.attr = {.name = "other", .owner = nullptr, .mode = 0200}, .show = nullptr, .store = nullptr},
		__ATTR_NULL,
	};
	class_ tool = {};
	tool.name = "tool";
	tool.class_attrs = attrs;
	int files = host_sysfs_files();
	ASSERT_EQ(class_register(&tool), 0);
	EXPECT_EQ(host_sysfs_files(), files + 2);

	kobject *kobj = &tool.p->class_subsys.kobj;
	// The operations are reached through the kobject's type, as a sysfs read or write does; they
	// work back from the embedded attr to the class_attribute and its callbacks.
	const sysfs_ops *ops = kobj->ktype->sysfs_ops;
	char buf[64] = {};
	// "tool 42" and the newline make 8 characters, the length sprintf returned.
	EXPECT_EQ(ops->show(kobj, &attrs[0].attr, buf), 8);
	EXPECT_STREQ(buf, "tool 42\n");
	// This attribute has neither callback, so a read and a write both end in -EIO, whatever its
	// mode says.
	EXPECT_EQ(ops->show(kobj, &attrs[1].attr, buf), -EIO);
	EXPECT_EQ(ops->store(kobj, &attrs[1].attr, "1", 1), -EIO);
	EXPECT_EQ(class_create_file(nullptr, &attrs[0]), -EINVAL);

	class_unregister(&tool);
	EXPECT_EQ(host_sysfs_files(), files);
}

// A class whose attribute cannot be made is not left registered: its directory and the files
// made before go, and the same class registers cleanly once the fault is gone.
TEST_F(DeviceClassTest, ClassWhoseAttributeFailsIsNotLeftRegistered)
{
	class_attribute attrs[] = {
		{.attr = {.name = "first", .owner = nullptr, .mode = 0444}, .show = show_answer, .store = nullptr},
		{.attr = {.name = "second", .owner = nullptr, .mode = 0444}, .show = show_answer, .store = nullptr},
		__ATTR_NULL,
	};
	class_ tool = {};
	tool.name = "tool";
	tool.class_attrs = attrs;
	int files = host_sysfs_files(), dirs = host_sysfs_dirs();
	// The fault is on the second file so that the first already exists and has to be removed
	// again.
	host_sysfs_fail_file("second", -ENOMEM);
	EXPECT_EQ(class_register(&tool), -ENOMEM);
	EXPECT_EQ(tool.p, nullptr);
	EXPECT_EQ(host_sysfs_files(), files);
	EXPECT_EQ(host_sysfs_dirs(), dirs);

	// Nothing clears the fault in between: it hits one creation, and the retry with the same class
	// succeeds.
	ASSERT_EQ(class_register(&tool), 0);
	EXPECT_EQ(host_sysfs_files(), files + 2);
	class_unregister(&tool);
}

TEST_F(DeviceClassTest, ClassNameWithColonAndCompatDirectory)
{
	// The class name comes from the kobject and is joined to the given one with a colon. The
	// string is allocated, and the caller frees it with kfree.
	char *name = make_class_name("net", &cls->p->class_subsys.kobj);
	EXPECT_STREQ(name, "net:widget");
	kfree(name);

	device *dev = make(1, "a");
	// Counted after the device is made, so the difference below is the compat directory alone.
	int dirs = host_sysfs_dirs();
	class_compat *compat = class_compat_register("old");
	ASSERT_NE(compat, nullptr);
	EXPECT_EQ(host_sysfs_dirs(), dirs + 1);
	EXPECT_EQ(class_compat_create_link(compat, dev, nullptr), 0);
	class_compat_remove_link(compat, dev, nullptr);
	class_compat_unregister(compat);
	EXPECT_EQ(host_sysfs_dirs(), dirs);
}

} // namespace
