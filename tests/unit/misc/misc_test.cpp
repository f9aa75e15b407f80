// Misc devices: fixed and dynamic minors, refusals, the class devices made and destroyed, the
// switch of a file to the device's operations on open (with the module request for a missing
// minor), /proc/misc, and the start-up's failure paths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_class_host.h"
#include "host_kernel.h"
#include "module_host.h"

#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/kdev_t.h>
#include <quorv/miscdevice.h>
#include <quorv/module.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>

namespace {

std::vector<std::string> requests;
int record_loader(const char *name)
{
	requests.push_back(name);
	return 1;  // the loader ran and found nothing
}

int open_result;
int opens;
int device_open(inode *, file *)
{
	opens++;
	return open_result;
}
const file_operations with_open = {.owner = nullptr, .open = device_open};
const file_operations without_open = {.owner = nullptr};
const file_operations previous = {.owner = nullptr};

class Misc : public ::testing::Test {
protected:
	static void SetUpTestSuite() { idr_init_cache(); }
	void SetUp() override
	{
		chrdev_init();
		requests.clear();
		opens = 0;
		open_result = 0;
		host_module_loader = record_loader;
		ASSERT_EQ(misc_init(), 0);
	}
	void TearDown() override
	{
		for (miscdevice *m : made)
			misc_deregister(m);
		EXPECT_TRUE(list_empty(&misc_list));
		remove_proc_entry("misc", nullptr);
		__unregister_chrdev(MISC_MAJOR, 0, 256, "misc");
	}

	miscdevice *make(int minor, const char *name, const file_operations *fops = &without_open)
	{
		records.push_back(std::make_unique<miscdevice>());
		miscdevice *m = records.back().get();
		m->minor = minor;
		m->name = name;
		m->fops = fops;
		made.push_back(m);
		return m;
	}

	std::string proc_misc()
	{
		proc_dir_entry *de = proc_find_child(&proc_root, "misc", 4);
		if (!de)
			return "(none)";
		inode ino{};
		file filp{};
		EXPECT_EQ(de->proc_fops->open(&ino, &filp), 0);
		char buf[512];
		ssize_t n = seq_read(&filp, buf, sizeof(buf), &filp.f_pos);
		de->proc_fops->release(&ino, &filp);
		return n < 0 ? "(error)" : std::string(buf, (size_t)n);
	}

	std::vector<std::unique_ptr<miscdevice>> records;
	std::vector<miscdevice *> made;
};

TEST_F(Misc, DynamicMinorsComeFromTheTopOfTheRange)
{
	miscdevice *a = make(MISC_DYNAMIC_MINOR, "a");
	miscdevice *b = make(MISC_DYNAMIC_MINOR, "b");
	ASSERT_EQ(misc_register(a), 0);
	ASSERT_EQ(misc_register(b), 0);
	EXPECT_EQ(a->minor, 63);
	EXPECT_EQ(b->minor, 62);
	const auto &devs = host_class_devices();
	ASSERT_EQ(devs.size(), 2u);
	EXPECT_EQ(devs[0].class_name, "misc");
	EXPECT_EQ(devs[0].devt, MKDEV(MISC_MAJOR, 63));
	EXPECT_EQ(devs[0].name, "a");
	EXPECT_EQ(devs[0].drvdata, a);
	EXPECT_EQ(a->this_device, devs[0].dev);

	// A freed minor is handed out again.
	ASSERT_EQ(misc_deregister(a), 0);
	miscdevice *c = make(MISC_DYNAMIC_MINOR, "c");
	ASSERT_EQ(misc_register(c), 0);
	EXPECT_EQ(c->minor, 63);
}

TEST_F(Misc, TakenMinorsAreRefused)
{
	ASSERT_EQ(misc_register(make(227, "first")), 0);
	EXPECT_EQ(misc_register(make(227, "second")), -EBUSY);
	// A fixed minor inside the dynamic range is skipped by the dynamic hand-out.
	ASSERT_EQ(misc_register(make(63, "fixed")), 0);
	miscdevice *d = make(MISC_DYNAMIC_MINOR, "dyn");
	ASSERT_EQ(misc_register(d), 0);
	EXPECT_EQ(d->minor, 62);
	EXPECT_EQ(host_class_devices().size(), 3u);
}

TEST_F(Misc, NoDynamicMinorLeftIsBusy)
{
	for (int i = 0; i < DYNAMIC_MINORS; i++)
		ASSERT_EQ(misc_register(make(MISC_DYNAMIC_MINOR, "d")), 0) << i;
	miscdevice *late = make(MISC_DYNAMIC_MINOR, "late");
	EXPECT_EQ(misc_register(late), -EBUSY);
	EXPECT_EQ(late->minor, MISC_DYNAMIC_MINOR);
	made.pop_back();
}

TEST_F(Misc, MinorZeroIsFreedOnRemoval)
{
	for (int i = 1; i < DYNAMIC_MINORS; i++)
		ASSERT_EQ(misc_register(make(i, "fixed")), 0);
	miscdevice *zero = make(0, "zero");
	ASSERT_EQ(misc_register(zero), 0);
	ASSERT_EQ(misc_deregister(zero), 0);
	miscdevice *d = make(MISC_DYNAMIC_MINOR, "dyn");
	ASSERT_EQ(misc_register(d), 0);
	EXPECT_EQ(d->minor, 0);
}

TEST_F(Misc, FailedDeviceCreationLeavesTheMinorFree)
{
	miscdevice *a = make(MISC_DYNAMIC_MINOR, "a");
	host_fail_next_device_create(-ENOMEM);
	EXPECT_EQ(misc_register(a), -ENOMEM);
	EXPECT_TRUE(list_empty(&a->list));
	made.pop_back();
	miscdevice *b = make(MISC_DYNAMIC_MINOR, "b");
	ASSERT_EQ(misc_register(b), 0);
	EXPECT_EQ(b->minor, 63);
}

TEST_F(Misc, DeregisteringTwiceIsInvalid)
{
	miscdevice *a = make(130, "watchdog");
	ASSERT_EQ(misc_register(a), 0);
	EXPECT_EQ(misc_deregister(a), 0);
	EXPECT_EQ(misc_deregister(a), -EINVAL);
	const auto &gone = host_destroyed_class_devices();
	ASSERT_EQ(gone.size(), 1u);
	EXPECT_EQ(gone[0].devt, MKDEV(MISC_MAJOR, 130));
	EXPECT_TRUE(host_class_devices().empty());
}

TEST_F(Misc, ProcListsNewestFirst)
{
	ASSERT_EQ(misc_register(make(130, "watchdog")), 0);
	ASSERT_EQ(misc_register(make(MISC_DYNAMIC_MINOR, nullptr)), 0);
	ASSERT_EQ(misc_register(make(1, "psaux")), 0);
	EXPECT_EQ(proc_misc(), "  1 psaux\n 63 \n130 watchdog\n");
}

TEST_F(Misc, OpenSwitchesToTheDeviceOperations)
{
	ASSERT_EQ(misc_register(make(200, "dev", &with_open)), 0);
	inode ino{};
	ino.i_rdev = MKDEV(MISC_MAJOR, 200);
	file filp{};
	filp.f_op = &previous;
	try_module_get(nullptr);  // the reference the character-device open took
	int refs = host_module_refs;

	EXPECT_EQ(misc_open(&ino, &filp), 0);
	EXPECT_EQ(filp.f_op, &with_open);
	EXPECT_EQ(opens, 1);
	EXPECT_EQ(host_module_refs, refs);  // one taken on the new operations, one dropped

	// A failing open leaves the file with the operations it had.
	filp.f_op = &previous;
	open_result = -EIO;
	EXPECT_EQ(misc_open(&ino, &filp), -EIO);
	EXPECT_EQ(filp.f_op, &previous);
	EXPECT_EQ(host_module_refs, refs);
	EXPECT_TRUE(requests.empty());
	module_put(nullptr);
}

TEST_F(Misc, OpenOfAnUnknownMinorAsksForItsModuleOnce)
{
	inode ino{};
	ino.i_rdev = MKDEV(MISC_MAJOR, 200);
	file filp{};
	filp.f_op = &previous;
	EXPECT_EQ(misc_open(&ino, &filp), -ENODEV);
	EXPECT_EQ(requests, std::vector<std::string>{"char-major-10-200"});
	EXPECT_EQ(filp.f_op, &previous);
}

TEST_F(Misc, NodeNameAndModeComeFromTheRecord)
{
	miscdevice *a = make(MISC_DYNAMIC_MINOR, "a");
	a->nodename = "sub/node";
	a->mode = 0600;
	miscdevice *b = make(MISC_DYNAMIC_MINOR, "b");
	ASSERT_EQ(misc_register(a), 0);
	ASSERT_EQ(misc_register(b), 0);
	umode_t mode = 0644;
	char *name = misc_devnode(a->this_device, &mode);
	ASSERT_NE(name, nullptr);
	EXPECT_STREQ(name, "sub/node");
	EXPECT_EQ(mode, 0600);
	kfree(name);
	mode = 0644;
	EXPECT_EQ(misc_devnode(b->this_device, &mode), nullptr);
	EXPECT_EQ(mode, 0644);
}

TEST(MiscInit, FailuresUndoTheStartUp)
{
	idr_init_cache();
	// Major 10 already taken.
	chrdev_init();
	ASSERT_EQ(__register_chrdev(MISC_MAJOR, 0, 256, "other", &previous), 0);
	EXPECT_EQ(misc_init(), -EIO);
	EXPECT_NE(host_log().find("unable to get major 10 for misc devices\n"), std::string::npos);
	EXPECT_TRUE(host_class_names().empty());
	EXPECT_EQ(proc_find_child(&proc_root, "misc", 4), nullptr);
	__unregister_chrdev(MISC_MAJOR, 0, 256, "other");

	// The class cannot be made.
	host_fail_next_class_create(-ENOMEM);
	EXPECT_EQ(misc_init(), -ENOMEM);
	EXPECT_EQ(proc_find_child(&proc_root, "misc", 4), nullptr);
	EXPECT_EQ(__register_chrdev(MISC_MAJOR, 0, 256, "other", &previous), 0);
	__unregister_chrdev(MISC_MAJOR, 0, 256, "other");
}

}  // namespace
