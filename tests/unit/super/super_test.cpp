// File system types and super blocks: the per-container registry, anonymous device numbers,
// and the life of an instance from get_sb_nodev to the last deactivate_super.
#include <gtest/gtest.h>
#include <quorv/sysctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "open_files_host.h"
#include "vfs_services_host.h"
#include "pagecache_off_host.h"
#include "vfs_world.h"

#include <quorv/device_cgroup.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/kdev_t.h>
#include <quorv/libfs.h>
#include <quorv/quota.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/shrinker.h>
#include <quorv/workqueue.h>
#include <quorv/ve.h>

namespace {

// Leaves the instance without a root, so its tear-down skips the work that needs one. That suits
// tests concerned just with the registry, the device numbers and the instance lists.
int fill_nothing(super_block *sb, void *, int)
{
	sb->s_root = nullptr;
	return 0;
}

// The get_sb callback that make installs. It drops the device name and passes data through to the
// fill function.
int get_sb_test(file_system_type *t, int flags, const char *, void *data, vfsmount *mnt)
{
	return get_sb_nodev(t, flags, data, fill_nothing, mnt);
}

// Every test starts from an empty type registry and in the original container environment. Types
// made here are linked into the registry in place, so one has to stay at its address until it is
// unregistered or the world is taken down.
class SuperTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		// Removed so that the head of file_systems and the listed names are just what a test
		// registers.
		unregister_filesystem(&rootfs_fs_type);
		saved_env = current->ve_task_info.exec_env;
	}
	void TearDown() override
	{
		// Put back first, because a test may have pointed exec_env at a ve_struct on its own
		// stack, which is gone by now.
		current->ve_task_info.exec_env = saved_env;
		vfs_world_down();
	}
	// Returns by value, which is fine before registration; afterwards a copy would not be the
	// object the registry links to.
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

// Names are compared, not addresses: a2 is a different object but is refused for having a's name.
// Unregistering goes by the object, so b, not yet linked, gives -EINVAL.
TEST_F(SuperTest, RegistryRefusesDuplicatesAndUnknownTypes)
{
	file_system_type a = make("alpha"), a2 = make("alpha");
	ASSERT_EQ(register_filesystem(&a), 0);
	EXPECT_EQ(register_filesystem(&a2), -EBUSY);
	// A type registered with no owner is given to the host environment and becomes its own
	// prototype.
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

// A type is visible in its owner's environment, and everywhere if it has FS_VIRTUALIZED. A name
// therefore needs to be unique only within one owner, which is why copy is accepted and copy2 is
// not.
TEST_F(SuperTest, ContainersSeeTheirOwnCopiesAndSharedTypes)
{
	ve_struct ve101 = {};
	ve101.veid = 101;
	// Starts with one reference, so balanced gets and puts never bring the count to zero.
	ve101.counter.counter = 1;
	file_system_type host = make("thing"), shared = make("shared", FS_VIRTUALIZED);
	file_system_type copy = make("thing"), copy2 = make("thing");
	// The owner must be set before registration, which gives unowned types to the host.
	copy.owner_env = copy2.owner_env = &ve101;
	ASSERT_EQ(register_filesystem(&host), 0);
	ASSERT_EQ(register_filesystem(&shared), 0);
	ASSERT_EQ(register_filesystem(&copy), 0);  // same name, another container
	EXPECT_EQ(register_filesystem(&copy2), -EBUSY);

	char page[4096];
	int len = get_filesystem_list(page);
	EXPECT_EQ(std::string(page, len), "nodev\tthing\nnodev\tshared\n");
	EXPECT_EQ(sys_sysfs(3, 0, 0), 2);

	current->ve_task_info.exec_env = &ve101;
	len = get_filesystem_list(page);
	// The order is still that of registration: the host's own "thing" is skipped, "shared" comes
	// second and the container's copy last.
	EXPECT_EQ(std::string(page, len), "nodev\tshared\nnodev\tthing\n");
	// A successful lookup returns the type with a reference held, which put_filesystem gives back.
	file_system_type *found = get_fs_type("thing");
	EXPECT_EQ(found, &copy);
	if (found)
		put_filesystem(found);
	EXPECT_EQ(sys_sysfs(3, 0, 0), 2);
	// Indexes count just the visible types from 0, so "shared" is 0, "thing" is 1 and index 2 is
	// already past the end.
	EXPECT_EQ(sys_sysfs(1, (unsigned long)"thing", 0), 1);
	char name[16] = {};
	EXPECT_EQ(sys_sysfs(2, 0, (unsigned long)name), 0);
	EXPECT_STREQ(name, "shared");
	EXPECT_EQ(sys_sysfs(2, 2, (unsigned long)name), -EINVAL);
	EXPECT_EQ(sys_sysfs(4, 0, 0), -EINVAL);

	// Option 1 reads its name as a path name is read.
	std::string long_name(300, 'x'), unterminated(5000, 'x');
	// 300 characters fit within the path length limit, so that name is read in full and merely not
	// found; 5000 do not fit, so reading fails before any search.
	struct {
		const char *name;
		long result;
	} names[] = {
		{"", -ENOENT},
		{"nothing", -EINVAL},
		{long_name.c_str(), -EINVAL},
		{unterminated.c_str(), -ENAMETOOLONG},
	};
	for (const auto &n : names)
		EXPECT_EQ(sys_sysfs(1, (unsigned long)n.name, 0), n.result) << strlen(n.name);
}

// The part before the dot picks the type, and the match counts only if the type has
// FS_HAS_SUBTYPE. So "plain.sub" finds nothing although "plain" is registered.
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
	// The dot separates type from subtype in lookups, so a type name may not contain one. The
	// death test runs the call in a child process, leaving this one's registry as it was.
	EXPECT_DEATH(register_filesystem(&bad), "");
}

TEST_F(SuperTest, AnonymousDevicesWalkTheMajorTableAndReuseSlots)
{
	file_system_type t = make("anon");
	ASSERT_EQ(register_filesystem(&t), 0);
	// One more than the 256 minors of a single major, so that the last instance has to move on to
	// the next major.
	constexpr int n = 257;
	super_block *sbs[n];
	for (int i = 0; i < n; i++) {
		ASSERT_EQ(get_sb_test(&t, 0, "anon", nullptr, nullptr), 0);
		sbs[i] = host_last_attached_sb();
		ASSERT_NE(sbs[i], nullptr);
		// get_sb_nodev returns with s_umount held for writing. deactivate_super takes the lock
		// itself, so it has to be released here.
		up_write(&sbs[i]->s_umount);
	}
	EXPECT_EQ(MAJOR(sbs[0]->s_dev), 0u);
	EXPECT_EQ(MINOR(sbs[0]->s_dev), 0u);
	EXPECT_EQ(MAJOR(sbs[255]->s_dev), 0u);
	EXPECT_EQ(MINOR(sbs[255]->s_dev), 255u);
	// The numbers after minor 255 of major 0 continue at minor 0 of major 144.
	EXPECT_EQ(MAJOR(sbs[256]->s_dev), 144u);
	EXPECT_EQ(MINOR(sbs[256]->s_dev), 0u);
	EXPECT_TRUE(sbs[0]->s_flags & MS_ACTIVE);
	EXPECT_STREQ(sbs[0]->s_id, "anon");

	// Read before the instance goes, since deactivating its last reference may free it. The next
	// instance takes this number again instead of one after the highest in use.
	u32 freed = sbs[10]->s_dev;
	deactivate_super(sbs[10]);
	ASSERT_EQ(get_sb_test(&t, 0, "anon", nullptr, nullptr), 0);
	super_block *again = host_last_attached_sb();
	up_write(&again->s_umount);
	EXPECT_EQ(again->s_dev, freed);
	sbs[10] = again;
	for (super_block *sb : sbs)
		deactivate_super(sb);
	// An instance is linked both in its type's list and in the global one, and tear-down must
	// remove it from both.
	EXPECT_TRUE(list_empty(&t.fs_supers));
	EXPECT_TRUE(list_empty(&super_blocks));
}

int fill_fails(super_block *, void *, int) { return -EINVAL; }
int seen_silent = -1;
// Keeps the silent argument so the test can see that MS_SILENT reaches the fill function as 1.
int fill_records_silent(super_block *, void *, int silent)
{
	seen_silent = silent;
	return -ENOMEM;
}

// A failed fill must hand its own error to the caller and undo the instance already set up. No
// mount is attached either, which is why a null one is enough here.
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
	// get_sb_single fills an instance again while its root is null, so a non-null value is needed
	// to mark it as filled. The pointer is never valid to follow.
	sb->s_root = reinterpret_cast<dentry *>(1);  // a root the instance never tears down
	return 0;
}
void kill_counting(super_block *sb)
{
	// The made-up root must be gone before the generic tear-down, which would otherwise treat it
	// as a real dentry.
	sb->s_root = nullptr;
	kill_anon_super(sb);
}

// The second call finds the first instance, skips the fill and remounts it with the new flags,
// which is how MS_RDONLY gets set. Each call took an active reference, so two deactivations are
// needed to end it.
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

// An instance with a real root directory, for the calls that look at its root.
int fill_with_root(super_block *sb, void *, int)
{
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_mode = S_IFDIR | 0755;
	// d_alloc_root takes over the inode's reference, so dropping the root dentry at tear-down also
	// releases the inode.
	sb->s_root = d_alloc_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

int statfs_fixed(dentry *, kstatfs *buf)
{
	buf->f_bsize = 4096;
	// Its low 32 bits are 5, the free count the ustat test expects in the narrower field.
	buf->f_bfree = 0x100000005ULL;  // more than 32 bits hold
	buf->f_ffree = 7;
	return 0;
}
const super_operations statfs_sops = {.statfs = statfs_fixed};

// Adds instances with a real root. Each one from mount_one carries an active reference that the
// test returns with deactivate_super before it unregisters the type.
class SuperInstanceTest : public SuperTest {
protected:
	// A mounted instance with a root, s_umount released as after vfs_kern_mount.
	super_block *mount_one(file_system_type *t, int flags = 0)
	{
		EXPECT_EQ(get_sb_nodev(t, flags, nullptr, fill_with_root, nullptr), 0);
		super_block *sb = host_last_attached_sb();
		up_write(&sb->s_umount);
		return sb;
	}
};

// The quota's shutdown runs inside the tear-down's exclusive section, once the instance is no
// longer active and before its own put_super; the section ends with the tear-down.
std::vector<std::string> shutdown_steps;
void record_quota_shutdown(super_block *sb)
{
	// The state is written into the step's text at the time of the call, because both the flag and
	// the counter have changed again once tear-down is over.
	shutdown_steps.push_back(std::string("quota") + (sb->s_flags & MS_ACTIVE ? " active" : "") +
				 (current->fs_excl.counter ? " excl" : ""));
}
void record_put_super(super_block *) { shutdown_steps.push_back("put_super"); }
const super_operations put_super_sops = {.put_super = record_put_super};

TEST_F(SuperInstanceTest, TearDownShutsQuotaDownInAnExclusiveSection)
{
	file_system_type t = make("quota-down");
	ASSERT_EQ(register_filesystem(&t), 0);
	super_block *sb = mount_one(&t);
	// A copy is changed, so the operations table that other instances use keeps its shutdown
	// entry. It has to live until deactivate_super returns.
	struct dquot_operations dqops = *sb->dq_op;
	dqops.shutdown = record_quota_shutdown;
	sb->dq_op = &dqops;
	sb->s_op = &put_super_sops;
	shutdown_steps.clear();
	deactivate_super(sb);
	// One comparison covers both the order and the state: the quota step must come first, without
	// " active" and with " excl".
	EXPECT_EQ(shutdown_steps, (std::vector<std::string>{"quota excl", "put_super"}));
	EXPECT_EQ(current->fs_excl.counter, 0);
	unregister_filesystem(&t);
}

// While files are open for writing, an unforced change to read-only gives -EBUSY and leaves the
// flags alone. With force set, the files are marked read-only and the change goes through.
TEST_F(SuperInstanceTest, ReadOnlyRemountWaitsForWritersUnlessForced)
{
	file_system_type t = make("rw");
	ASSERT_EQ(register_filesystem(&t), 0);
	super_block *sb = mount_one(&t);
	down_write(&sb->s_umount);  // as every remount caller holds it

	host_set_open_for_write(true);
	EXPECT_EQ(do_remount_sb(sb, MS_RDONLY, nullptr, 0), -EBUSY);
	EXPECT_FALSE(sb->s_flags & MS_RDONLY);
	EXPECT_EQ(do_remount_sb(sb, MS_RDONLY, nullptr, 1), 0);
	EXPECT_TRUE(sb->s_flags & MS_RDONLY);
	EXPECT_EQ(host_files_marked_ro(), 1);

	// Back to read-write and flags outside the remount mask are left alone.
	host_set_open_for_write(true);
	EXPECT_EQ(do_remount_sb(sb, MS_SYNCHRONOUS | MS_NOATIME, nullptr, 0), 0);
	EXPECT_FALSE(sb->s_flags & MS_RDONLY);
	EXPECT_TRUE(sb->s_flags & MS_SYNCHRONOUS);
	EXPECT_FALSE(sb->s_flags & MS_NOATIME);

	// A frozen instance refuses any remount, here one that asks for no flags. The mark is cleared
	// again before the tear-down.
	sb->s_frozen = 1;
	EXPECT_EQ(do_remount_sb(sb, 0, nullptr, 0), -EBUSY);
	sb->s_frozen = 0;
	up_write(&sb->s_umount);
	deactivate_super(sb);
	unregister_filesystem(&t);
}

TEST_F(SuperInstanceTest, UstatReportsFreeCountsOfTheInstanceOnADevice)
{
	file_system_type t = make("counted");
	ASSERT_EQ(register_filesystem(&t), 0);
	super_block *first = mount_one(&t);  // device 0: the whitelist lets every caller have it
	super_block *sb = mount_one(&t);
	ASSERT_NE(sb->s_dev, 0u);
	unsigned udev = new_encode_dev(sb->s_dev);

	ustat u;
	// Filled with ones so that the zero checks on the two name fields prove that the call wrote
	// them.
	memset(&u, 0xff, sizeof(u));
	EXPECT_EQ(sys_ustat(udev, &u), -ENOSYS);  // no statistics operation
	sb->s_op = &statfs_sops;
	ASSERT_EQ(sys_ustat(udev, &u), 0);
	EXPECT_EQ(u.f_tfree, 5);
	EXPECT_EQ(u.f_tinode, 7u);
	for (char c : u.f_fname)
		EXPECT_EQ(c, 0);
	for (char c : u.f_fpack)
		EXPECT_EQ(c, 0);
	EXPECT_EQ(sys_ustat(new_encode_dev(MKDEV(7, 77)), &u), -EINVAL);

	// A container is refused a device it was not given before any instance is looked up.
	dev_cgroup none = {};
	// An empty whitelist allows no extra device. The device numbered 0 is not a usable probe, so
	// the test works with the second instance.
	INIT_LIST_HEAD(&none.whitelist);
	css_set container_set = {};
	container_set.subsys[devices_subsys_id] = &none.css;
	css_set *saved_set = current->cgroups;
	current->cgroups = &container_set;
	EXPECT_EQ(sys_ustat(udev, &u), -EPERM);
	// No instance has this device, yet the answer is -EPERM where it was -EINVAL before: the
	// refusal comes first and does not tell whether the device is mounted.
	EXPECT_EQ(sys_ustat(new_encode_dev(MKDEV(7, 77)), &u), -EPERM);
	// container_set is on this stack, so the task must stop pointing at it before the test ends.
	current->cgroups = saved_set;
	deactivate_super(sb);
	deactivate_super(first);
	unregister_filesystem(&t);
}

TEST_F(SuperInstanceTest, InstancesOnABlockDeviceAreFoundReadOrActive)
{
	file_system_type t = make("ondisk");
	ASSERT_EQ(register_filesystem(&t), 0);
	super_block *sb = mount_one(&t);
	super_block *other = mount_one(&t);
	int disk, disk2;
	// The addresses of two local integers serve as device identities. The lookups compare the
	// pointers and do not look behind them.
	auto *bdev = reinterpret_cast<block_device *>(&disk);
	auto *bdev2 = reinterpret_cast<block_device *>(&disk2);
	sb->s_bdev = bdev;

	EXPECT_EQ(get_super(nullptr), nullptr);
	EXPECT_EQ(get_super(bdev2), nullptr);
	EXPECT_EQ(get_active_super(bdev2), nullptr);
	super_block *got = get_super(bdev);
	ASSERT_EQ(got, sb);
	EXPECT_FALSE(down_write_trylock(&sb->s_umount));  // held for reading
	drop_super(got);

	got = get_active_super(bdev);
	ASSERT_EQ(got, sb);
	// One reference is from the mount and one from get_active_super. deactivate_locked_super
	// returns the second and releases s_umount, as the successful trylock below shows.
	EXPECT_EQ(sb->s_active.counter, 2);
	EXPECT_FALSE(down_read_trylock(&sb->s_umount));  // held for writing
	deactivate_locked_super(got);
	EXPECT_EQ(sb->s_active.counter, 1);
	EXPECT_TRUE(down_write_trylock(&sb->s_umount));
	up_write(&sb->s_umount);

	// Cleared so that tear-down does not take the integer's address for a real block device.
	sb->s_bdev = nullptr;
	deactivate_super(sb);
	deactivate_super(other);
	unregister_filesystem(&t);
}

TEST_F(SuperInstanceTest, EmergencyRemountMakesDiskInstancesReadOnly)
{
	file_system_type t = make("ondisk");
	ASSERT_EQ(register_filesystem(&t), 0);
	super_block *disk_sb = mount_one(&t);
	super_block *mem_sb = mount_one(&t);
	int disk;
	disk_sb->s_bdev = reinterpret_cast<block_device *>(&disk);
	host_set_open_for_write(true);

	host_log_clear();
	emergency_remount();
	// emergency_remount just queues the work, so the flags can be checked only after the queue has
	// run.
	flush_scheduled_work();
	EXPECT_TRUE(disk_sb->s_flags & MS_RDONLY);
	EXPECT_EQ(host_files_marked_ro(), 1);  // forced past the writers
	// An instance without a block device has nothing to protect on disk and is passed over.
	EXPECT_FALSE(mem_sb->s_flags & MS_RDONLY);
	EXPECT_NE(host_log().find("Emergency Remount complete\n"), std::string::npos);

	disk_sb->s_bdev = nullptr;
	deactivate_super(disk_sb);
	deactivate_super(mem_sb);
	unregister_filesystem(&t);
}

// A cache that frees what it is asked to, for the slab half of cache dropping.
int cache_objects;
int shrink_cache(int nr, gfp_t)
{
	// Frees at most what is left, so the count cannot go below zero. A call with nr 0 frees
	// nothing and just reports the count.
	cache_objects -= nr < cache_objects ? nr : cache_objects;
	return cache_objects;
}

TEST_F(SuperInstanceTest, DroppingCachesEmptiesMappingsAndShrinksSlabs)
{
	file_system_type t = make("cached");
	ASSERT_EQ(register_filesystem(&t), 0);
	super_block *sb = mount_one(&t);
	inode *with_pages = new_inode(sb);
	inode *without = new_inode(sb);
	// Only the count is set; there are no pages behind it. That is enough for this inode to be
	// picked and the other one skipped, and it is reset to 0 before iput so that eviction finds an
	// empty mapping.
	with_pages->i_mapping->nrpages = 3;
	int count = with_pages->i_count.counter;

	// The /proc/sys/vm/drop_caches entry: the handler parses the text written to it.
	ctl_table entry = {0, "drop_caches", &sysctl_drop_caches, sizeof(int), 0644, nullptr, nullptr,
			   drop_caches_sysctl_handler, nullptr, nullptr, nullptr};
	// The handler updates length and position, so each write starts with new ones. The buffer has
	// room for seven characters and the terminator.
	auto write_value = [&](const char *text) {
		char buf[8];
		strcpy(buf, text);
		size_t len = strlen(buf);
		loff_t pos = 0;
		return drop_caches_sysctl_handler(&entry, 1, buf, &len, &pos);
	};
	EXPECT_EQ(write_value("1"), 0);
	EXPECT_EQ(sysctl_drop_caches, 1);
	EXPECT_EQ(host_invalidated_mappings(), 1);
	EXPECT_EQ(host_last_invalidated(), with_pages->i_mapping);
	EXPECT_EQ(with_pages->i_count.counter, count);  // referenced only across the call
	// Reading acts on nothing.
	char out[16] = {};
	size_t len = sizeof(out);
	loff_t pos = 0;
	EXPECT_EQ(drop_caches_sysctl_handler(&entry, 0, out, &len, &pos), 0);
	EXPECT_STREQ(out, "1\n");
	EXPECT_EQ(host_invalidated_mappings(), 1);

	shrinker cache = {shrink_cache, DEFAULT_SEEKS, {nullptr, nullptr}, 0};
	register_shrinker(&cache);
	cache_objects = 100000;
	EXPECT_EQ(write_value("2"), 0);
	unregister_shrinker(&cache);
	// The value 2 selects the slab half alone, so the count of invalidated mappings stays at 1.
	EXPECT_EQ(host_invalidated_mappings(), 1);
	// Passes go on while one frees more than ten objects: the rest is below one batch.
	EXPECT_LT(cache_objects, 128);
	sysctl_drop_caches = 0;

	with_pages->i_mapping->nrpages = 0;
	iput(with_pages);
	iput(without);
	deactivate_super(sb);
	unregister_filesystem(&t);
}

TEST_F(SuperInstanceTest, PseudoInstanceIsAnInternalRootNamedByItsType)
{
	file_system_type t = make("pipefs");
	ASSERT_EQ(register_filesystem(&t), 0);
	ASSERT_EQ(get_sb_pseudo(&t, "pipe:", nullptr, 0x50495045, nullptr), 0);
	super_block *sb = host_last_attached_sb();
	ASSERT_NE(sb, nullptr);
	up_write(&sb->s_umount);

	EXPECT_EQ(sb->s_flags, MS_NOUSER | MS_ACTIVE);
	// This is 2^43 - 1: 2^31 pages of 4096 bytes, less one byte.
	EXPECT_EQ(sb->s_maxbytes, 8796093022207LL);
	EXPECT_EQ(sb->s_blocksize, 4096u);
	EXPECT_EQ(sb->s_blocksize_bits, 12);
	EXPECT_EQ(sb->s_magic, 0x50495045u);
	EXPECT_EQ(sb->s_op, &simple_super_operations);
	EXPECT_EQ(sb->s_time_gran, 1u);
	dentry *root = sb->s_root;
	ASSERT_NE(root, nullptr);
	EXPECT_TRUE(IS_ROOT(root));
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(root->d_name.name), root->d_name.len), "pipe:");
	EXPECT_EQ(root->d_name.hash, 0u);
	ASSERT_NE(root->d_inode, nullptr);
	EXPECT_EQ(root->d_inode->i_ino, 1u);
	EXPECT_EQ(root->d_inode->i_mode, S_IFDIR | 0600);

	// Its own operations when given.
	ASSERT_EQ(get_sb_pseudo(&t, "x:", &statfs_sops, 1, nullptr), 0);
	super_block *sb2 = host_last_attached_sb();
	up_write(&sb2->s_umount);
	EXPECT_EQ(sb2->s_op, &statfs_sops);
	// Each pseudo instance gets an anonymous device number of its own, even with the same type.
	EXPECT_NE(sb2->s_dev, sb->s_dev);
	deactivate_super(sb2);
	deactivate_super(sb);
	EXPECT_TRUE(list_empty(&super_blocks));
	unregister_filesystem(&t);
}

// /proc/filesystems read as a reader would.
std::string read_proc_filesystems()
{
	file f{};
	EXPECT_EQ(filesystems_proc_fops.open(nullptr, &f), 0);
	std::string out;
	char buf[7];  // lines cross read boundaries
	ssize_t n;
	// read advances f_pos itself, so each pass goes on where the last stopped. The loop also ends
	// on a negative result, which the check after it tells apart from a proper end of file.
	while ((n = filesystems_proc_fops.read(&f, buf, sizeof(buf), &f.f_pos)) > 0)
		out.append(buf, (size_t)n);
	EXPECT_EQ(n, 0);
	filesystems_proc_fops.release(nullptr, &f);
	return out;
}

// A type that needs a block device is listed without "nodev". In the container both host-only
// types vanish, and the "memfs" line comes from its own copy, after "shared" as it was registered
// later.
TEST_F(SuperTest, ProcFilesystemsListsTheTypesTheReaderSees)
{
	ve_struct ve101 = {};
	ve101.veid = 101;
	ve101.counter.counter = 1;
	file_system_type disk = make("diskfs", FS_REQUIRES_DEV), mem = make("memfs");
	file_system_type shared = make("shared", FS_VIRTUALIZED), copy = make("memfs");
	copy.owner_env = &ve101;
	ASSERT_EQ(register_filesystem(&disk), 0);
	ASSERT_EQ(register_filesystem(&mem), 0);
	ASSERT_EQ(register_filesystem(&shared), 0);
	ASSERT_EQ(register_filesystem(&copy), 0);

	EXPECT_EQ(read_proc_filesystems(), "\tdiskfs\nnodev\tmemfs\nnodev\tshared\n");
	current->ve_task_info.exec_env = &ve101;
	EXPECT_EQ(read_proc_filesystems(), "nodev\tshared\nnodev\tmemfs\n");
	// The types live on this stack: forget them before it goes.
	vfs_world_down();
}

}  // namespace
