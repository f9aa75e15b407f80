// Attribute containers: class devices per matching container, the refusal to unregister a
// container in use, and a transport class's hooks through a device's life, anonymous or not.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sysfs_files_host.h"

#include <quorv/attribute_container.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

#include <string>
#include <vector>

namespace {

// sprintf returns the number of characters written, and a sysfs show callback reports its length
// that way, so "fast\n" gives 5. The attributes are global because the class, the group and the
// device tree keep pointers to them.
ssize_t show_speed(device *, device_attribute *, char *buf) { return sprintf(buf, "fast\n"); }
ssize_t show_frames(device *, device_attribute *, char *buf) { return sprintf(buf, "12\n"); }
DEVICE_ATTR(speed, 0444, show_speed, nullptr);
DEVICE_ATTR(frames, 0444, show_frames, nullptr);
// Both lists end in a null entry, which is how their length is known. One holds device attributes
// for a container's attrs, the other plain attributes for a named group.
device_attribute *link_attrs[] = {&dev_attr_speed, nullptr};
attribute *stats_attrs[] = {&dev_attr_frames.attr, nullptr};
const attribute_group stats_group = {.name = "statistics", .is_visible = nullptr, .attrs = stats_attrs};

// Shared log of hook calls in the order they happen. The hooks are plain function pointers with no
// link to the fixture, so the log lives at namespace scope and SetUp empties it between tests.
std::vector<std::string> hooks;

int accept_all(attribute_container *, device *) { return 1; }
// Compares the first four characters, so "disk0" and "disk2" match while "port1" does not.
int accept_disks(attribute_container *, device *dev) { return !strncmp(dev_name(dev), "disk", 4); }

// Builds "<hook> <device> <state>". A null class device gives "-"; otherwise the state tells
// whether the class device is registered at the moment the hook runs, which makes the timing of a
// hook visible in the log.
std::string record(const char *hook, device *dev, device *cdev)
{
	std::string s = std::string(hook) + " " + dev_name(dev);
	if (!cdev)
		return s + " -";
	return s + (device_is_registered(cdev) ? " shown" : " hidden");
}
// The three hooks return 0 for success and differ only in the word they log.
int setup_hook(transport_container *, device *dev, device *cdev) { hooks.push_back(record("setup", dev, cdev)); return 0; }
int configure_hook(transport_container *, device *dev, device *cdev) { hooks.push_back(record("configure", dev, cdev)); return 0; }
int remove_hook(transport_container *, device *dev, device *cdev) { hooks.push_back(record("remove", dev, cdev)); return 0; }

class AttributeContainers : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The host state is reset first, then the device core comes up before the classes, since
		// class devices are built on both. TearDown undoes this in reverse.
		host_reset();
		hooks.clear();
		current->ve_task_info.exec_env = &ve0;
		ASSERT_EQ(devices_init(), 0);
		ASSERT_EQ(classes_init(), 0);
	}
	void TearDown() override
	{
		// Root devices go before the class and device cores they hang on. A test must have
		// detached its class devices by then.
		for (device *d : devs)
			root_device_unregister(d);
		classes_fini();
		devices_fini();
	}
	device *make(const char *name)
	{
		// The fixture takes over the device: TearDown unregisters whatever is in devs, so a test
		// must not do so itself.
		device *d = __root_device_register(name, nullptr);
		EXPECT_FALSE(IS_ERR(d));
		devs.push_back(d);
		return d;
	}
	std::vector<device *> devs;
};

TEST_F(AttributeContainers, EachMatchingContainerGivesTheDeviceAClassDeviceOfItsClass)
{
	// Classes and containers live on the test's stack, so they must be unregistered before it
	// returns. Zeroing leaves unused callbacks and lists null.
	class_ links = {}, disks = {};
	links.name = "link";
	disks.name = "disk_info";
	ASSERT_EQ(class_register(&links), 0);
	ASSERT_EQ(class_register(&disks), 0);
	attribute_container all = {}, only_disks = {};
	all.class_ = &links;
	all.attrs = link_attrs;
	all.match = accept_all;
	only_disks.class_ = &disks;
	only_disks.grp = &stats_group;
	only_disks.match = accept_disks;
	attribute_container_register(&all);
	attribute_container_register(&only_disks);

	device *disk = make("disk0");
	device *port = make("port1");
	// Matching happens here, once per device: disk0 passes both match functions, port1 only
	// accept_all. The null second argument means no callback of the test's own takes part.
	attribute_container_add_device(disk, nullptr);
	attribute_container_add_device(port, nullptr);

	device *a = attribute_container_find_class_device(&all, disk);
	device *b = attribute_container_find_class_device(&only_disks, disk);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_STREQ(dev_name(a), "disk0");
	EXPECT_STREQ(dev_name(b), "disk0");
	EXPECT_EQ(a->class_, &links);
	EXPECT_EQ(b->class_, &disks);
	EXPECT_EQ(a->parent, disk);
	EXPECT_EQ(attribute_container_classdev_to_container(b), &only_disks);
	// A container's attrs appear directly in the class device's directory, while its grp appears
	// in a subdirectory carrying the group's name.
	EXPECT_EQ(host_sysfs_read(&a->kobj, "speed"), "fast\n");
	EXPECT_EQ(host_sysfs_read(&b->kobj, "statistics/frames"), "12\n");
	EXPECT_NE(attribute_container_find_class_device(&all, port), nullptr);
	EXPECT_EQ(attribute_container_find_class_device(&only_disks, port), nullptr);

	std::vector<std::string> seen;
	// The trigger takes a bare function pointer, so the lambda cannot capture; it reaches the
	// local vector through this static pointer, which has to be set before the call.
	static std::vector<std::string> *out;
	out = &seen;
	attribute_container_trigger(disk, [](attribute_container *c, device *) {
		out->push_back(c->class_->name);
		return 0;
	});
	// The containers are visited in the order they were registered.
	EXPECT_EQ(seen, (std::vector<std::string>{"link", "disk_info"}));

	// In use, a container stays registered and keeps serving new devices.
	EXPECT_EQ(attribute_container_unregister(&only_disks), -EBUSY);
	device *disk2 = make("disk2");
	attribute_container_add_device(disk2, nullptr);
	EXPECT_NE(attribute_container_find_class_device(&only_disks, disk2), nullptr);

	// Class devices are what keep a container busy, so they are removed from all three devices
	// before the unregistering is tried again. Classes go last, because the containers point to
	// them.
	for (device *d : {disk, port, disk2})
		attribute_container_remove_device(d, nullptr);
	EXPECT_EQ(attribute_container_find_class_device(&all, disk), nullptr);
	EXPECT_EQ(attribute_container_unregister(&only_disks), 0);
	EXPECT_EQ(attribute_container_unregister(&all), 0);
	class_unregister(&links);
	class_unregister(&disks);
}

TEST_F(AttributeContainers, TransportHooksFollowTheDeviceAndAnonymousClassesMakeNoDevices)
{
	transport_class named = {};
	named.class_.name = "sas_port";
	named.setup = setup_hook;
	named.configure = configure_hook;
	named.remove = remove_hook;
	ASSERT_EQ(transport_class_register(&named), 0);
	transport_container tc = {};
	// The transport class embeds an ordinary class, and the container must point to that embedded
	// one for the hooks to be found from it.
	tc.ac.class_ = &named.class_;
	tc.ac.attrs = link_attrs;
	tc.ac.match = accept_disks;
	tc.statistics = &stats_group;
	attribute_container_register(&tc.ac);

	anon_transport_class anon = {};
	// Sets no name and no setup or remove hook, so this class can add just a configure line to the
	// log.
	anon.tclass.configure = configure_hook;
	anon.container.match = accept_all;
	ASSERT_EQ(anon_transport_class_register(&anon), 0);

	device *disk = make("disk0");
	transport_setup_device(disk);
	device *cdev = attribute_container_find_class_device(&tc.ac, disk);
	ASSERT_NE(cdev, nullptr);
	// Holds an extra reference so that cdev can still be examined after the removal; put_device
	// below returns it.
	get_device(cdev);
	transport_add_device(disk);
	EXPECT_EQ(host_sysfs_read(&cdev->kobj, "speed"), "fast\n");
	EXPECT_EQ(host_sysfs_read(&cdev->kobj, "statistics/frames"), "12\n");
	transport_configure_device(disk);
	transport_remove_device(disk);
	// Removal takes the class device out of sight, and destroying then breaks its tie to the
	// container, after which the lookup finds nothing.
	EXPECT_FALSE(device_is_registered(cdev));
	transport_destroy_device(disk);
	EXPECT_EQ(attribute_container_find_class_device(&tc.ac, disk), nullptr);
	EXPECT_EQ(attribute_container_find_class_device(&anon.container, disk), nullptr);
	put_device(cdev);

	// Setup runs before the class device is added, and remove runs while it is still registered,
	// hence "hidden" first and "shown" last.
	EXPECT_EQ(hooks, (std::vector<std::string>{
				 "setup disk0 hidden",
				 "configure disk0 shown",
				 "configure disk0 -",  // the anonymous class's hook, without a class device
				 "remove disk0 shown",
			 }));

	// The container goes before the class whose embedded class it points to.
	EXPECT_EQ(attribute_container_unregister(&tc.ac), 0);
	anon_transport_class_unregister(&anon);
	transport_class_unregister(&named);
}

}  // namespace
