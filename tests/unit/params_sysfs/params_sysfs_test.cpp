// /sys/module: pseudo-modules of built-in parameters, a module's "parameters" group, and
// parameter files read and written through the module attribute operations.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "slab_host.h"

// Builds /sys/module from parameter records and reads and writes the resulting files through the
// sysfs operations, without a mounted file system. Tests of built-in parameters call
// param_sysfs_init() first, then look a directory up by name with find() and use its files through
// show() and store(). Tests of loadable modules hand a local module and table to
// module_param_sysfs_setup() instead. The set of directories is global, so TearDown() takes it
// apart after each test. The prefix, defined ahead of the headers, makes "unitps" the directory
// and the rest of the name the file.
#define MODULE_PARAM_PREFIX "unitps."
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/slab.h>

#include <cstring>
#include <set>
#include <string>

namespace {

int level = 3;
bool flag = true;
int hidden = 9;
int core_value = 5;
module_param(level, int, 0644);
module_param(flag, bool, 0444);
module_param(hidden, int, 0);
core_param(unitps_core, core_value, int, 0644);

// Accepts any text and stores nothing; its parameter has no getter, so reading that file must
// fail.
int no_get_set(const char *, kernel_param *) { return 0; }
// Returns the length without a newline; the file operation adds the newline.
int no_set_get(char *buf, kernel_param *) { return sprintf(buf, "fixed"); }
module_param_call(writeonly, no_get_set, nullptr, nullptr, 0200);
module_param_call(readonly, nullptr, no_set_get, nullptr, 0444);

// A prefix longer than a module name may be: the directory takes its first 59 characters.
#define LONG_PREFIX "p123456789p123456789p123456789p123456789p123456789p123456789p1234"
int long_value;
__module_param_call(LONG_PREFIX ".", longname, param_set_int, param_get_int, &long_value, 0644, 0);

class ParamsSysfsTest : public ::testing::Test {
protected:
	void SetUp() override { host_reset(); }
	void TearDown() override
	{
		// Drop every directory and the set itself so the next test starts without /sys/module.
		if (!module_kset)
			return;
		// Ends only if each put drops the last reference and so takes the entry off the list. A
		// test that kept a reference to a directory would keep this loop running.
		while (!list_empty(&module_kset->list)) {
			kobject *k = list_first_entry(&module_kset->list, kobject, entry);
			kobject_put(k);
		}
		kset_unregister(module_kset);
		module_kset = nullptr;
		// Cleared along with the set, since the flag says that the set exists.
		module_sysfs_initialized = 0;
	}

	// The result is borrowed: the lookup's reference is dropped at once, so the pointer holds only
	// as long as the directory does, at the latest until TearDown().
	static module_kobject *find(const char *name)
	{
		kobject *k = kset_find_obj(module_kset, name);
		if (!k)
			return nullptr;
		kobject_put(k);  // the directory holds its own reference
		return container_of(k, module_kobject, kobj);
	}

	// Returns null for a missing directory, one without parameters or an unknown name. The
	// attribute array has no length here; a null pointer ends it.
	static attribute *file(module_kobject *mk, const char *name)
	{
		if (!mk || !mk->mp)
			return nullptr;
		for (attribute **a = mk->mp->grp.attrs; *a; a++)
			if (!strcmp((*a)->name, name))
				return *a;
		return nullptr;
	}

	static std::set<std::string> files(module_kobject *mk)
	{
		std::set<std::string> names;
		for (attribute **a = mk->mp->grp.attrs; *a; a++)
			names.insert((*a)->name);
		// A set drops duplicates, so equal sizes show both that the names are distinct and that
		// num is right.
		EXPECT_EQ(names.size(), mk->mp->num);
		return names;
	}

	// Turns an error into text, such as "error -22", so that one string comparison covers both
	// outcomes.
	static std::string show(module_kobject *mk, const char *name)
	{
		char buf[4096] = {};
		ssize_t n = module_ktype.sysfs_ops->show(&mk->kobj, file(mk, name), buf);
		if (n < 0)
			return "error " + std::to_string(n);
		return std::string(buf, n);
	}

	static ssize_t store(module_kobject *mk, const char *name, const char *text)
	{
		return module_ktype.sysfs_ops->store(&mk->kobj, file(mk, name), text, strlen(text));
	}
};

TEST_F(ParamsSysfsTest, BuiltInParametersAreGroupedByPrefix)
{
	ASSERT_EQ(param_sysfs_init(), 0);
	EXPECT_EQ(module_sysfs_initialized, 1);

	module_kobject *mk = find("unitps");
	ASSERT_NE(mk, nullptr);
	// A built-in parameter's directory stands for no loaded module.
	EXPECT_EQ(mk->mod, nullptr);
	EXPECT_STREQ(mk->mp->grp.name, "parameters");
	// A parameter without a mode has no file.
	EXPECT_EQ(files(mk), (std::set<std::string>{"level", "flag", "writeonly", "readonly"}));
	EXPECT_EQ(file(mk, "level")->mode, 0644);
	EXPECT_EQ(file(mk, "flag")->mode, 0444);

	// core_param() names have no prefix to group by and are gathered under "kernel".
	module_kobject *kernel = find("kernel");
	ASSERT_NE(kernel, nullptr);
	EXPECT_NE(file(kernel, "unitps_core"), nullptr);

	std::string truncated = std::string(LONG_PREFIX).substr(0, MODULE_NAME_LEN - 1);
	module_kobject *longmod = find(truncated.c_str());
	ASSERT_NE(longmod, nullptr);
	EXPECT_NE(file(longmod, "longname"), nullptr);
}

TEST_F(ParamsSysfsTest, FilesShowWithNewlineAndStoreThroughTheSetter)
{
	ASSERT_EQ(param_sysfs_init(), 0);
	module_kobject *mk = find("unitps");
	ASSERT_NE(mk, nullptr);

	level = 3;
	EXPECT_EQ(show(mk, "level"), "3\n");
	// A successful store returns the bytes taken, here the two digits and the newline, which the
	// integer setter accepts.
	EXPECT_EQ(store(mk, "level", "42\n"), 3);
	EXPECT_EQ(level, 42);
	EXPECT_EQ(store(mk, "level", "forty"), -EINVAL);
	EXPECT_EQ(level, 42);
	flag = true;
	EXPECT_EQ(show(mk, "flag"), "Y\n");

	// The operations are called directly, so the refusal comes from the missing getter, not from
	// the file's mode.
	EXPECT_EQ(show(mk, "writeonly"), "error " + std::to_string(-EPERM));
	EXPECT_EQ(store(mk, "readonly", "x"), -EPERM);
	EXPECT_EQ(show(mk, "readonly"), "fixed\n");
}

TEST_F(ParamsSysfsTest, ModuleAttributeWithoutMethodsGivesEio)
{
	ASSERT_EQ(param_sysfs_init(), 0);
	module_kobject *mk = find("unitps");
	module_attribute bare = {};
	bare.attr.name = "bare";
	char buf[16];
	// An attribute without methods gives -EIO, unlike a parameter without a getter or setter,
	// which gives -EPERM.
	EXPECT_EQ(module_attr_show(&mk->kobj, &bare.attr, buf), -EIO);
	EXPECT_EQ(module_attr_store(&mk->kobj, &bare.attr, "1", 1), -EIO);
}

TEST_F(ParamsSysfsTest, ModuleParametersGroupGrowsAndIsRemoved)
{
	int a = 1, b = 2;
	unsigned short c = 7;
	kernel_param table[] = {
		{"a", 0644, 0, param_set_int, param_get_int, {&a}},
		{"quiet", 0, 0, param_set_int, param_get_int, {&b}},
		{"b", 0600, 0, param_set_int, param_get_int, {&b}},
		{"c", 0444, 0, param_set_ushort, param_get_ushort, {&c}},
	};
	module mod = {};

	// Passes just the first two records, one visible and one with mode 0, so the group has a
	// single file.
	EXPECT_EQ(module_param_sysfs_setup(&mod, table, 2 /* a and quiet */), 0);
	ASSERT_NE(mod.mkobj.mp, nullptr);
	module_param_sysfs_remove(&mod);
	// The pointer must be null again, as the same module is set up a second time below.
	EXPECT_EQ(mod.mkobj.mp, nullptr);

	EXPECT_EQ(module_param_sysfs_setup(&mod, table, 4), 0);
	module_param_attrs *mp = mod.mkobj.mp;
	ASSERT_NE(mp, nullptr);
	// Four records, but "quiet" has mode 0 and gets no file.
	ASSERT_EQ(mp->num, 3u);
	// Every pointer refers to the records where they now lie, and the array ends with null.
	for (unsigned i = 0; i < mp->num; i++)
		EXPECT_EQ(mp->grp.attrs[i], &mp->attrs[i].mattr.attr);
	EXPECT_EQ(mp->grp.attrs[3], nullptr);
	EXPECT_STREQ(mp->attrs[2].mattr.attr.name, "c");
	// Positions in the group and in the table differ once a record is skipped: file 2 belongs to
	// table entry 3.
	EXPECT_EQ(mp->attrs[2].param, &table[3]);
	EXPECT_EQ(mp->attrs[1].mattr.attr.mode, 0600);

	char buf[4096];
	module_attribute *mattr = &mp->attrs[2].mattr;
	// The digit and the newline make 2.
	EXPECT_EQ(mattr->show(mattr, &mod, buf), 2);
	EXPECT_STREQ(buf, "7\n");
	module_param_sysfs_remove(&mod);
	EXPECT_EQ(mod.mkobj.mp, nullptr);
}

TEST_F(ParamsSysfsTest, ModuleWithoutVisibleParametersGetsNoGroup)
{
	int a = 0;
	kernel_param table[] = {{"a", 0, 0, param_set_int, param_get_int, {&a}}};
	module mod = {};
	// Having nothing to show is a success, not an error.
	EXPECT_EQ(module_param_sysfs_setup(&mod, table, 1), 0);
	EXPECT_EQ(mod.mkobj.mp, nullptr);
}

TEST_F(ParamsSysfsTest, AllocationFailureLeavesNoRecord)
{
	int a = 0;
	kernel_param table[] = {
		{"a", 0644, 0, param_set_int, param_get_int, {&a}},
		{"b", 0644, 0, param_set_int, param_get_int, {&a}},
	};
	// Moves the failure one allocation further with each pass. Both outcomes are allowed, since
	// the later passes may get through: an error must be -ENOMEM and leave no group, a success
	// must hold both files.
	for (int n = 0; n < 4; n++) {
		module mod = {};
		host_kmalloc_fail_after(n);
		int err = module_param_sysfs_setup(&mod, table, 2);
		// Taken back before the checks, so that nothing after the setup runs into the failure.
		host_kmalloc_fail_after(-1);
		if (err) {
			EXPECT_EQ(err, -ENOMEM) << n;
			EXPECT_EQ(mod.mkobj.mp, nullptr) << n;
		} else {
			EXPECT_EQ(mod.mkobj.mp->num, 2u) << n;
			module_param_sysfs_remove(&mod);
		}
	}
}

TEST_F(ParamsSysfsTest, OnlyModuleDirectoriesRaiseEvents)
{
	ASSERT_EQ(param_sysfs_init(), 0);
	module_kobject *mk = find("unitps");
	// The counter is global and keeps growing, so the test compares against its value at this
	// point.
	u64 seq = uevent_seqnum;
	EXPECT_EQ(kobject_uevent(&mk->kobj, KOBJ_CHANGE), 0);
	EXPECT_EQ(uevent_seqnum, seq + 1);

	// Another kind of object in the set is filtered out.
	kobject *other = kobject_create();
	// Set before kobject_add(), so that the object joins the set and its events pass through the
	// set's filter.
	other->kset = module_kset;
	ASSERT_EQ(kobject_add(other, nullptr, "other"), 0);
	// A filtered event still returns 0; the unchanged sequence number is what shows that none was
	// sent.
	EXPECT_EQ(kobject_uevent(other, KOBJ_CHANGE), 0);
	EXPECT_EQ(uevent_seqnum, seq + 1);
	kobject_put(other);
}

} // namespace
