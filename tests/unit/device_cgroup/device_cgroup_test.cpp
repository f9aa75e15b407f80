// Device access whitelist: the host group allows everything, a container group starts from the
// hidden defaults, grants in the old mask form extend it, and listings show what was granted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capable_host.h"
#include "host_kernel.h"
#include "slab_host.h"

#include <quorv/cgroup.h>
#include <quorv/device_cgroup.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/kdev_t.h>
#include <quorv/namei.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/ve.h>

namespace {

// Access bits of get_device_perms_ve.
constexpr int PERM_READ = 1, PERM_WRITE = 2, PERM_QUOTA = 0x200;

// Each test gets a freshly initialised host group and one container, number 101. The permission
// checks take their group from current->cgroups, so a test chooses whose rules apply with
// enter_container and enter_host.
class DevCgroupTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { idr_init_cache(); }
	void SetUp() override
	{
		// The subsystem has to be in the list before cgroup_init walks it.
		cgroup_subsys_list[devices_subsys_id] = &devices_subsys;
		// These are globals that the previous test has used; they go back to their initial state,
		// with one reference on the css_set, before the cgroup code starts again.
		init_cgroup = cgroup{};
		init_css_set = css_set{};
		init_css_set.refcount.counter = 1;
		saved_cgroups = current->cgroups;
		cgroup_init_early();
		ASSERT_EQ(cgroup_init(), 0);
		ve.veid = 101;
		ASSERT_EQ(init_ve_cgroups(&ve), 0);
		buf = static_cast<char *>(calloc(1, 4096));
		m.buf = buf;
		m.size = 4096;
	}
	void TearDown() override
	{
		// The task leaves the container's css_set before fini_ve_cgroups takes the container's
		// groups down; a test may end while still inside.
		current->cgroups = saved_cgroups;
		fini_ve_cgroups(&ve);
		// destroy finds the device state through init_cgroup, so it has to run before that
		// structure is cleared.
		devices_subsys.destroy(&devices_subsys, &init_cgroup);
		init_cgroup = cgroup{};
		init_css_set = css_set{};
		current->cgroups = &init_css_set;
		free(buf);
	}
	// Just the pointer is switched and no reference is taken, so the container must outlive the
	// stay in it.
	void enter_container() { current->cgroups = ve.ve_css_set; }
	void enter_host() { current->cgroups = &init_css_set; }
	std::string listing(ve_struct *v)
	{
		// Starting again at zero makes the returned string hold this one record and nothing of
		// earlier listings.
		m.count = 0;
		m.index = 1;  // not the walk's first record: no version line
		EXPECT_EQ(devperms_seq_show(&m, v), 0);
		return std::string(m.buf, m.count);
	}
	int whitelist_items()
	{
		// The subsystem array points at the css embedded in dev_cgroup; container_of steps back to
		// the whole structure.
		auto *dc = container_of(ve.ve_cgroup->subsys[devices_subsys_id], dev_cgroup, css);
		int n = 0;
		// Hidden items are counted too: a new container has 12 here while its listing is empty.
		list_head *pos;
		list_for_each(pos, &dc->whitelist)
			n++;
		return n;
	}

	ve_struct ve{};
	css_set *saved_cgroups = nullptr;
	seq_file m{};
	char *buf = nullptr;
};

// One access attempt. The host's result has no field because it is 0 for every row.
struct AccessCase {
	const char *what;
	int blk;
	u32 dev;
	int mask;
	int container;  // result inside a new container
};

// The rows for 1:8 show that the access bits count and not just the number, the block row for 1:3
// that the type counts, and the pty rows that any minor matches. Execute alone asks for nothing
// the list controls and passes, as does device number 0.
const AccessCase access_cases[] = {
	{"null written", 0, MKDEV(1U, 3U), MAY_READ | MAY_WRITE, 0},
	{"zero read", 0, MKDEV(1U, 5U), MAY_READ, 0},
	{"full written", 0, MKDEV(1U, 7U), MAY_WRITE, 0},
	{"random read", 0, MKDEV(1U, 8U), MAY_READ, 0},
	{"random written", 0, MKDEV(1U, 8U), MAY_WRITE, -EPERM},
	{"urandom written", 0, MKDEV(1U, 9U), MAY_WRITE, -EPERM},
	{"mem read", 0, MKDEV(1U, 1U), MAY_READ, -EPERM},
	{"any pty slave", 0, MKDEV(136U, 77U), MAY_READ | MAY_WRITE, 0},
	{"any pty master", 0, MKDEV(128U, 0xfffffU), MAY_WRITE, 0},
	{"old pty", 0, MKDEV(3U, 12U), MAY_READ, 0},
	{"tty", 0, MKDEV(5U, 0U), MAY_READ | MAY_WRITE, 0},
	{"ptmx", 0, MKDEV(5U, 2U), MAY_WRITE, 0},
	{"console", 0, MKDEV(5U, 1U), MAY_WRITE, -EPERM},
	{"block with a char item's numbers", 1, MKDEV(1U, 3U), MAY_READ, -EPERM},
	{"disk read", 1, MKDEV(8U, 0U), MAY_READ, -EPERM},
	{"execute only", 0, MKDEV(1U, 3U), MAY_EXEC, 0},
	{"quota on null", 0, MKDEV(1U, 3U), MAY_QUOTA, -EPERM},
	{"device number 0", 1, 0, MAY_READ | MAY_WRITE | MAY_QUOTA, 0},
};

TEST_F(DevCgroupTest, ContainerDefaultsAndHostAllowAll)
{
	for (const AccessCase &c : access_cases) {
		enter_container();
		EXPECT_EQ(__devcgroup_inode_permission(c.blk, c.dev, c.mask), c.container) << c.what;
		enter_host();
		EXPECT_EQ(__devcgroup_inode_permission(c.blk, c.dev, c.mask), 0) << c.what;
	}
}

TEST_F(DevCgroupTest, InodeCheckOnlyForDeviceNodes)
{
	inode node{};
	// Character device 1:8 may be read but not written in a container, so both answers can be had
	// from one node.
	node.i_rdev = MKDEV(1U, 8U);
	enter_container();
	node.i_mode = S_IFCHR | 0666;
	EXPECT_EQ(devcgroup_inode_permission(&node, MAY_WRITE), -EPERM);
	EXPECT_EQ(devcgroup_inode_permission(&node, MAY_READ), 0);
	node.i_mode = S_IFBLK | 0666;
	EXPECT_EQ(devcgroup_inode_permission(&node, MAY_READ), -EPERM);
	// i_rdev still holds 1:8, whose write was refused above, so a 0 here shows that the file type
	// ends the check before the number is looked at.
	for (umode_t type : {S_IFREG, S_IFDIR, S_IFIFO, S_IFSOCK, S_IFLNK}) {
		node.i_mode = type | 0666;
		EXPECT_EQ(devcgroup_inode_permission(&node, MAY_READ | MAY_WRITE), 0) << type;
	}
}

TEST_F(DevCgroupTest, MknodNeedsAnItemWithMknodAccess)
{
	enter_container();
	// The all-devices mknod item: any node may be created, even one that cannot be opened.
	EXPECT_EQ(devcgroup_inode_mknod(S_IFBLK | 0600, MKDEV(8U, 0U)), 0);
	EXPECT_EQ(devcgroup_inode_mknod(S_IFCHR | 0600, MKDEV(1U, 1U)), 0);
	EXPECT_EQ(__devcgroup_inode_permission(1, MKDEV(8U, 0U), MAY_READ), -EPERM);
	EXPECT_EQ(devcgroup_inode_mknod(S_IFREG | 0600, 0), 0);

	// A group without the mknod item refuses device nodes but no other kind.
	auto *dc = container_of(ve.ve_cgroup->subsys[devices_subsys_id], dev_cgroup, css);
	// The test relies on the mknod item being first in the list; the assertion below stops it if
	// that order changes.
	dev_whitelist_item *mknod_item = list_first_entry(&dc->whitelist, dev_whitelist_item, list);
	ASSERT_EQ(mknod_item->access & ACC_MKNOD, ACC_MKNOD);
	// This changes the container's own copy of the item. The host group keeps its mknod right, as
	// the last check shows.
	mknod_item->access &= ~ACC_MKNOD;
	// Null may be read and written in a container, but that item does not carry the mknod bit.
	EXPECT_EQ(devcgroup_inode_mknod(S_IFCHR | 0600, MKDEV(1U, 3U)), -EPERM);
	EXPECT_EQ(devcgroup_inode_mknod(S_IFBLK | 0600, MKDEV(8U, 0U)), -EPERM);
	EXPECT_EQ(devcgroup_inode_mknod(S_IFIFO | 0600, 0), 0);
	enter_host();
	EXPECT_EQ(devcgroup_inode_mknod(S_IFBLK | 0600, MKDEV(8U, 0U)), 0);
}

TEST_F(DevCgroupTest, GrantInOldMaskFormAndListIt)
{
	enter_container();
	// The query and the grant number their bits differently: here read is 1 and write is 2, while
	// in the old mask read is 04 and write is 02.
	EXPECT_EQ(get_device_perms_ve(S_IFBLK, MKDEV(8U, 0U), PERM_READ), -EPERM);
	// Block 8:0 with old mask 06: read and write.
	ASSERT_EQ(set_device_perms_ve(&ve, S_IFBLK | DEVPERMS_MAJOR | DEVPERMS_MINOR, MKDEV(8U, 0U), 06), 0);
	EXPECT_EQ(get_device_perms_ve(S_IFBLK, MKDEV(8U, 0U), PERM_READ | PERM_WRITE), 0);
	EXPECT_EQ(get_device_perms_ve(S_IFBLK, MKDEV(8U, 1U), PERM_READ), -EPERM);
	EXPECT_EQ(get_device_perms_ve(S_IFBLK, MKDEV(8U, 0U), PERM_QUOTA), -EPERM);
	// The same numbers as a character device are another item.
	EXPECT_EQ(get_device_perms_ve(S_IFCHR, MKDEV(8U, 0U), PERM_READ), -EPERM);
	// The container number is right-aligned in ten columns, followed by the type, the old mask in
	// octal and major:minor.
	EXPECT_EQ(listing(&ve), "       101 b 006 8:0\n");

	auto *dc = container_of(ve.ve_cgroup->subsys[devices_subsys_id], dev_cgroup, css);
	// A grant that matches no present item goes to the tail, so prev of the list head is the new
	// one.
	dev_whitelist_item *last = list_entry(dc->whitelist.prev, dev_whitelist_item, list);
	EXPECT_EQ(last->access, ACC_READ | ACC_WRITE);
	EXPECT_EQ(last->type, DEV_BLOCK);
}

TEST_F(DevCgroupTest, SecondGrantExtendsTheSameItem)
{
	int before = whitelist_items();
	u32 sda = MKDEV(8U, 0U);
	unsigned exact = S_IFBLK | DEVPERMS_MAJOR | DEVPERMS_MINOR;
	ASSERT_EQ(set_device_perms_ve(&ve, exact, sda, 04), 0);  // old-form read
	enter_container();
	EXPECT_EQ(get_device_perms_ve(S_IFBLK, sda, PERM_READ), 0);
	EXPECT_EQ(get_device_perms_ve(S_IFBLK, sda, PERM_WRITE), -EPERM);
	EXPECT_EQ(listing(&ve), "       101 b 004 8:0\n");

	ASSERT_EQ(set_device_perms_ve(&ve, exact, sda, 02), 0);  // old-form write
	// Two grants, one new item: type, major and minor are the same, so the masks are joined, 04 |
	// 02 = 06.
	EXPECT_EQ(whitelist_items(), before + 1);
	EXPECT_EQ(get_device_perms_ve(S_IFBLK, sda, PERM_READ | PERM_WRITE), 0);
	EXPECT_EQ(listing(&ve), "       101 b 006 8:0\n");

	// Quota access (old bit 8) joins the same item; mknod is never granted this way.
	ASSERT_EQ(set_device_perms_ve(&ve, exact, sda, 010 | 01), 0);
	EXPECT_EQ(get_device_perms_ve(S_IFBLK, sda, PERM_QUOTA), 0);
	// 06 from before and 010 for quota give 016; the 01 passed along with it does not show up.
	EXPECT_EQ(listing(&ve), "       101 b 016 8:0\n");
	EXPECT_EQ(whitelist_items(), before + 1);
}

// One grant with mask 06, its listing, and a device on either side of its limit. A refused value
// of 0 means there is no such device to try.
struct GrantCase {
	unsigned type;
	u32 dev;
	const char *listed;
	u32 allowed, refused;
};

// Without a number flag the grant covers all devices of the type, the major flag alone leaves the
// minor open, and the minor flag alone gives the same 4:1 as both flags together.
const GrantCase grant_cases[] = {
	{S_IFCHR, MKDEV(4U, 1U), "       101 c 006 *:*\n", MKDEV(10U, 200U), 0},
	{S_IFCHR | DEVPERMS_MAJOR, MKDEV(4U, 1U), "       101 c 006 4:*\n", MKDEV(4U, 63U), MKDEV(10U, 200U)},
	{S_IFCHR | DEVPERMS_MINOR, MKDEV(4U, 1U), "       101 c 006 4:1\n", MKDEV(4U, 1U), MKDEV(4U, 2U)},
	{S_IFCHR | DEVPERMS_MAJOR | DEVPERMS_MINOR, MKDEV(4U, 1U), "       101 c 006 4:1\n", MKDEV(4U, 1U),
	 MKDEV(4U, 2U)},
};

TEST_F(DevCgroupTest, TypeBitsChooseHowMuchOfTheNumberCounts)
{
	for (const GrantCase &c : grant_cases) {
		// Each row needs an empty list of grants: the *:* item of the first row would otherwise
		// let the refused devices of the later rows through.
		fini_ve_cgroups(&ve);
		ASSERT_EQ(init_ve_cgroups(&ve), 0);
		ASSERT_EQ(set_device_perms_ve(&ve, c.type, c.dev, 06), 0);
		EXPECT_EQ(listing(&ve), c.listed) << c.type;
		enter_container();
		EXPECT_EQ(get_device_perms_ve(S_IFCHR, c.allowed, PERM_WRITE), 0) << c.type;
		if (c.refused) {
			EXPECT_EQ(get_device_perms_ve(S_IFCHR, c.refused, PERM_WRITE), -EPERM) << c.type;
		}
		// The next round destroys the container, so the task must be out of it by then.
		enter_host();
	}
}

TEST_F(DevCgroupTest, GrantOfAnotherFileTypeIsRefused)
{
	int before = whitelist_items();
	// Character and block are the two types a grant accepts; the number flags do not make up for a
	// wrong type.
	EXPECT_EQ(set_device_perms_ve(&ve, S_IFREG, MKDEV(8U, 0U), 06), -EINVAL);
	EXPECT_EQ(set_device_perms_ve(&ve, S_IFIFO | DEVPERMS_MAJOR, MKDEV(8U, 0U), 06), -EINVAL);
	EXPECT_EQ(whitelist_items(), before);
}

TEST_F(DevCgroupTest, ListingsOmitHiddenItemsAndHostIsFixed)
{
	// A new container lists nothing: its defaults are hidden.
	EXPECT_EQ(listing(&ve), "");
	// The host's two lines are fixed text: its group really holds a single item for all devices,
	// not one for each type.
	EXPECT_EQ(listing(&ve0), "         0 b 016 *:*\n         0 c 006 *:*\n");

	// The walk's first record starts with the version line.
	m.count = 0;
	m.index = 0;
	ASSERT_EQ(devperms_seq_show(&m, &ve0), 0);
	ASSERT_EQ(set_device_perms_ve(&ve, S_IFCHR | DEVPERMS_MAJOR | DEVPERMS_MINOR, MKDEV(10U, 200U), 04), 0);
	// count is not reset between the two calls, so the container's line is appended to the host's
	// text.
	ASSERT_EQ(devperms_seq_show(&m, &ve), 0);
	EXPECT_EQ(std::string(m.buf, m.count),
		  "Version: 2.7\n         0 b 016 *:*\n         0 c 006 *:*\n       101 c 004 10:200\n");
}

TEST_F(DevCgroupTest, NewContainerCopiesTheDefaultsAndCleansUpOnFailure)
{
	EXPECT_EQ(whitelist_items(), 12);
	// Host group: one visible all-devices item.
	auto *host = container_of(init_cgroup.subsys[devices_subsys_id], dev_cgroup, css);
	dev_whitelist_item *all = list_first_entry(&host->whitelist, dev_whitelist_item, list);
	// The item's next is the list head, so it is alone in the list.
	EXPECT_EQ(all->list.next, &host->whitelist);
	EXPECT_EQ(all->type, DEV_ALL);
	EXPECT_EQ(all->access, ACC_MASK);
	EXPECT_EQ(all->major, DEV_ANY_NUM);

	// A copy that cannot be allocated fails the group with nothing left behind.
	ve_struct other{};
	host_kmalloc_fail_after(5);
	EXPECT_EQ(init_ve_cgroups(&other), -ENOMEM);
	// SetUp and TearDown do not reset the allocation failure, so it is switched off here before
	// anything else allocates.
	host_kmalloc_fail_after(-1);
	EXPECT_EQ(other.ve_cgroup, nullptr);
}

TEST_F(DevCgroupTest, MovingAnotherTaskNeedsAdmin)
{
	task_struct other{};
	host_set_capable(false);
	// A task may move itself without the capability; the check compares the task pointer with
	// current, so a zeroed task_struct is enough to stand for another one.
	EXPECT_EQ(devices_subsys.can_attach(&devices_subsys, ve.ve_cgroup, current, false), 0);
	EXPECT_EQ(devices_subsys.can_attach(&devices_subsys, ve.ve_cgroup, &other, false), -EPERM);
	// The capability is not reset by the fixture either, so the test has to give it back.
	host_set_capable(true);
	EXPECT_EQ(devices_subsys.can_attach(&devices_subsys, ve.ve_cgroup, &other, false), 0);
}

}  // namespace
