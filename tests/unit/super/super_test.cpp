// File system types and super blocks: the per-container registry, anonymous device numbers,
// and the life of an instance from get_sb_nodev to the last deactivate_super.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vfs_pending_host.h"
#include "vfs_world.h"

#include <quorv/errno.h>
#include <quorv/ve.h>

namespace {

int fill_nothing(super_block *sb, void *, int)
{
	sb->s_root = nullptr;
	return 0;
}

int get_sb_test(file_system_type *t, int flags, const char *, void *data, vfsmount *mnt)
{
	return get_sb_nodev(t, flags, data, fill_nothing, mnt);
}

class SuperTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		unregister_filesystem(&rootfs_fs_type);
		saved_env = current->ve_task_exec;
	}
	void TearDown() override
	{
		current->ve_task_exec = saved_env;
		vfs_world_down();
	}
	file_system_type make(const char *name, int flags = 0)
	{
		file_system_type t = {};
		t.name = name;
		t.fs_flags = flags;
		t.get_sb = get_sb_test;
		t.kill_sb = kill_anon_super;
		return t;
	}
	ve_struct *saved_env = nullptr;
};

TEST_F(SuperTest, RegistryRefusesDuplicatesAndUnknownTypes)
{
	file_system_type a = make("alpha"), a2 = make("alpha");
	ASSERT_EQ(register_filesystem(&a), 0);
	EXPECT_EQ(register_filesystem(&a2), -EBUSY);
	EXPECT_EQ(a.owner_env, &ve0);
	EXPECT_EQ(a.proto, &a);
	file_system_type b = make("beta");
	EXPECT_EQ(unregister_filesystem(&b), -EINVAL);
	ASSERT_EQ(register_filesystem(&b), 0);
	EXPECT_EQ(file_systems, &a);  // in registration order
	EXPECT_EQ(a.next, &b);
	EXPECT_EQ(unregister_filesystem(&a), 0);
	EXPECT_EQ(a.next, nullptr);
	EXPECT_EQ(file_systems, &b);
}

TEST_F(SuperTest, ContainersSeeTheirOwnCopiesAndSharedTypes)
{
	ve_struct ve101 = {};
	ve101.veid = 101;
	ve101.counter.counter = 1;
	file_system_type host = make("thing"), shared = make("shared", FS_VIRTUALIZED);
	file_system_type copy = make("thing"), copy2 = make("thing");
	copy.owner_env = copy2.owner_env = &ve101;
	ASSERT_EQ(register_filesystem(&host), 0);
	ASSERT_EQ(register_filesystem(&shared), 0);
	ASSERT_EQ(register_filesystem(&copy), 0);  // same name, another container
	EXPECT_EQ(register_filesystem(&copy2), -EBUSY);

	char page[4096];
	int len = get_filesystem_list(page);
	EXPECT_EQ(std::string(page, len), "nodev\tthing\nnodev\tshared\n");
	EXPECT_EQ(sys_sysfs(3, 0, 0), 2);

	current->ve_task_exec = &ve101;
	len = get_filesystem_list(page);
	EXPECT_EQ(std::string(page, len), "nodev\tshared\nnodev\tthing\n");
	file_system_type *found = get_fs_type("thing");
	EXPECT_EQ(found, &copy);
	if (found)
		put_filesystem(found);
	EXPECT_EQ(sys_sysfs(3, 0, 0), 2);
	EXPECT_EQ(sys_sysfs(1, (unsigned long)"thing", 0), 1);
	char name[16] = {};
	EXPECT_EQ(sys_sysfs(2, 0, (unsigned long)name), 0);
	EXPECT_STREQ(name, "shared");
	EXPECT_EQ(sys_sysfs(2, 2, (unsigned long)name), -EINVAL);
	EXPECT_EQ(sys_sysfs(4, 0, 0), -EINVAL);
}

TEST_F(SuperTest, SubtypeNamesNeedTheSubtypeFlag)
{
	file_system_type plain = make("plain"), fuse = make("fuse", FS_HAS_SUBTYPE);
	ASSERT_EQ(register_filesystem(&plain), 0);
	ASSERT_EQ(register_filesystem(&fuse), 0);
	file_system_type *t = get_fs_type("fuse.sshfs");
	EXPECT_EQ(t, &fuse);
	if (t)
		put_filesystem(t);
	EXPECT_EQ(get_fs_type("plain.sub"), nullptr);
	t = get_fs_type("plain");
	EXPECT_EQ(t, &plain);
	if (t)
		put_filesystem(t);
}

TEST_F(SuperTest, NameWithDotStopsTheKernel)
{
	file_system_type bad = make("a.b");
	EXPECT_DEATH(register_filesystem(&bad), "");
}

TEST_F(SuperTest, AnonymousDevicesWalkTheMajorTableAndReuseSlots)
{
	file_system_type t = make("anon");
	ASSERT_EQ(register_filesystem(&t), 0);
	constexpr int n = 257;
	super_block *sbs[n];
	for (int i = 0; i < n; i++) {
		ASSERT_EQ(get_sb_test(&t, 0, "anon", nullptr, nullptr), 0);
		sbs[i] = host_last_attached_sb();
		ASSERT_NE(sbs[i], nullptr);
		up_write(&sbs[i]->s_umount);
	}
	EXPECT_EQ(MAJOR(sbs[0]->s_dev), 0u);
	EXPECT_EQ(MINOR(sbs[0]->s_dev), 0u);
	EXPECT_EQ(MAJOR(sbs[255]->s_dev), 0u);
	EXPECT_EQ(MINOR(sbs[255]->s_dev), 255u);
	EXPECT_EQ(MAJOR(sbs[256]->s_dev), 144u);
	EXPECT_EQ(MINOR(sbs[256]->s_dev), 0u);
	EXPECT_TRUE(sbs[0]->s_flags & MS_ACTIVE);
	EXPECT_STREQ(sbs[0]->s_id, "anon");

	u32 freed = sbs[10]->s_dev;
	deactivate_super(sbs[10]);
	ASSERT_EQ(get_sb_test(&t, 0, "anon", nullptr, nullptr), 0);
	super_block *again = host_last_attached_sb();
	up_write(&again->s_umount);
	EXPECT_EQ(again->s_dev, freed);
	sbs[10] = again;
	for (super_block *sb : sbs)
		deactivate_super(sb);
	EXPECT_TRUE(list_empty(&t.fs_supers));
	EXPECT_TRUE(list_empty(&super_blocks));
}

int fill_fails(super_block *, void *, int) { return -EINVAL; }
int seen_silent = -1;
int fill_records_silent(super_block *, void *, int silent)
{
	seen_silent = silent;
	return -ENOMEM;
}

TEST_F(SuperTest, FailedFillLeavesNoInstance)
{
	file_system_type t = make("failing");
	ASSERT_EQ(register_filesystem(&t), 0);
	EXPECT_EQ(get_sb_nodev(&t, 0, nullptr, fill_fails, nullptr), -EINVAL);
	EXPECT_EQ(get_sb_nodev(&t, MS_SILENT, nullptr, fill_records_silent, nullptr), -ENOMEM);
	EXPECT_EQ(seen_silent, 1);
	EXPECT_TRUE(list_empty(&t.fs_supers));
	EXPECT_TRUE(list_empty(&super_blocks));
	EXPECT_EQ(host_last_attached_sb(), nullptr);
}

int fills;
int fill_counting(super_block *sb, void *, int)
{
	fills++;
	sb->s_root = reinterpret_cast<dentry *>(1);  // a root the instance never tears down
	return 0;
}
void kill_counting(super_block *sb)
{
	sb->s_root = nullptr;
	kill_anon_super(sb);
}

TEST_F(SuperTest, SingleInstanceIsSharedAndRemounted)
{
	file_system_type t = make("single");
	t.kill_sb = kill_counting;
	ASSERT_EQ(register_filesystem(&t), 0);
	fills = 0;
	ASSERT_EQ(get_sb_single(&t, 0, nullptr, fill_counting, nullptr), 0);
	super_block *first = host_last_attached_sb();
	up_write(&first->s_umount);
	ASSERT_EQ(get_sb_single(&t, MS_RDONLY, nullptr, fill_counting, nullptr), 0);
	super_block *second = host_last_attached_sb();
	up_write(&second->s_umount);
	EXPECT_EQ(first, second);
	EXPECT_EQ(fills, 1);
	EXPECT_EQ(first->s_active.counter, 2);
	EXPECT_TRUE(first->s_flags & MS_RDONLY);
	deactivate_super(first);
	deactivate_super(first);
	EXPECT_TRUE(list_empty(&super_blocks));
}

}  // namespace
