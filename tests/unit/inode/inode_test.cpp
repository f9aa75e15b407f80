// The inode cache: lookup-or-create, the final-drop policy, unique numbers, special files,
// attribute changes and bad inodes, on a bare instance whose inodes a test can count.
#include <gtest/gtest.h>

#include <string>

#include "capable_host.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "vfs_world.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/posix_acl.h>
#include <quorv/slab.h>
#include <quorv/wait.h>

#include <atomic>
#include <sched.h>

namespace {

// Counts destroy_inode calls on the test's instance. Tests set it to 0 just before the drop they
// measure.
int destroyed;
// Frees with kfree what plain_alloc took with kmalloc, so the two belong together in counting_ops.
void count_destroy(inode *inode)
{
	destroyed++;
	kfree(inode);
}
// A file system's own allocation gets the lists and locks a slab constructor would set up.
inode *plain_alloc(super_block *)
{
	auto *i = static_cast<inode *>(kmalloc(sizeof(inode), GFP_KERNEL));
	if (i)
		inode_init_once(i);
	return i;
}

const super_operations counting_ops = {
	.alloc_inode = plain_alloc,
	.destroy_inode = count_destroy,
};

// Gives each test a superblock of its own. Tear-down is also the leak check: a test that keeps a
// reference leaves its inode on s_inodes and fails there.
class InodeTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		destroyed = 0;
		// Zeroed, so whatever is not set below stays null or 0; the busy-inode report later shows
		// an empty type and root for that reason.
		sb = static_cast<super_block *>(kzalloc(sizeof(super_block), GFP_KERNEL));
		INIT_LIST_HEAD(&sb->s_inodes);
		sb->s_op = &counting_ops;
		sb->s_flags = MS_ACTIVE;
		sb->s_time_gran = 1;
		strcpy(sb->s_id, "testfs");
		// Read after the world is up, so inodes made by that set-up are not counted against the
		// test.
		base_inodes = inodes_stat.nr_inodes;
	}
	void TearDown() override
	{
		// With the active flag gone, the sweep evicts the unused inodes still cached. It has to
		// come before kfree(sb), since those inodes point to the superblock.
		sb->s_flags &= ~MS_ACTIVE;
		invalidate_inodes_check(sb, 0);
		EXPECT_TRUE(list_empty(&sb->s_inodes));
		EXPECT_EQ(inodes_stat.nr_inodes, base_inodes);
		kfree(sb);
		vfs_world_down();
	}
	// Makes a cached inode with one reference. The number must not be cached yet, or the state
	// check fails, and unlock_new_inode has to follow, or a later iget_locked on the number would
	// wait for it.
	inode *fresh(unsigned long ino)
	{
		inode *i = iget_locked(sb, ino);
		EXPECT_NE(i, nullptr);
		EXPECT_EQ(i->i_state, (unsigned long)(I_NEW | I_LOCK));
		unlock_new_inode(i);
		return i;
	}
	super_block *sb = nullptr;
	int base_inodes = 0;
};

TEST_F(InodeTest, LookupOrCreateReturnsTheCachedInode)
{
	inode *a = fresh(42);
	EXPECT_EQ(a->i_ino, 42u);
	EXPECT_EQ(a->i_sb, sb);
	EXPECT_EQ(a->i_count.counter, 1);
	// The second call finds the same object and adds a reference, 1 to 2, instead of creating
	// another inode.
	inode *b = iget_locked(sb, 42);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a->i_count.counter, 2);
	EXPECT_EQ(ilookup(sb, 43), nullptr);
	inode *c = ilookup(sb, 42);
	EXPECT_EQ(c, a);
	iput(c);
	iput(b);
	// Read while a still holds the last reference, so the next put alone accounts for the change.
	int unused = inodes_stat.nr_unused;
	iput(a);
	// still cached while the instance is active and the inode has links
	EXPECT_EQ(destroyed, 0);
	EXPECT_EQ(inodes_stat.nr_unused, unused + 1);
	// A lookup takes the inode back into use, so the unused count drops by one again.
	inode *d = ilookup(sb, 42);
	EXPECT_EQ(d, a);
	EXPECT_EQ(inodes_stat.nr_unused, unused);
	iput(d);
}

TEST_F(InodeTest, FinalDropFollowsLinksActivityAndFlag)
{
	struct Case {
		const char *what;
		unsigned nlink;
		bool active;
		unsigned flags;
		bool freed;
	} cases[] = {
		{"linked, active", 1, true, 0, false},
		{"unlinked", 0, true, 0, true},
		{"instance inactive", 1, false, 0, true},
		{"freed at last put", 1, true, S_FREE_AT_LAST_PUT, true},
	};
	// Each row has a number of its own, so fresh() never meets an inode an earlier row left
	// cached.
	unsigned long ino = 100;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		destroyed = 0;
		sb->s_flags = c.active ? MS_ACTIVE : 0;
		inode *i = fresh(++ino);
		i->i_nlink = c.nlink;
		i->i_flags = c.flags;
		iput(i);
		EXPECT_EQ(destroyed, c.freed ? 1 : 0);
		// When the inode is found, this lookup takes a reference too; the second iput below gives
		// it back.
		EXPECT_EQ(ilookup(sb, ino) != nullptr, !c.freed);
		if (!c.freed) {
			inode *again = ilookup(sb, ino);
			iput(again);  // the lookup's reference
			iput(again);
		}
	}
	sb->s_flags = MS_ACTIVE;
}

// Destroying an inode gives back the ACLs it cached, however it was dropped; the not-cached
// mark is no ACL.
TEST_F(InodeTest, DestroyingReleasesCachedAcls)
{
	posix_acl *acl = posix_acl_alloc(1, GFP_KERNEL);
	ASSERT_NE(acl, nullptr);
	// No links on an active instance takes the deleting way, a linked inode on an inactive one the
	// forgetting way. Both must bring the ACL's count back to 1.
	struct Case {
		const char *what;
		unsigned nlink;
		unsigned sb_flags;
	} cases[] = {{"deleted", 0, MS_ACTIVE}, {"forgotten at umount", 1, 0}};
	unsigned long ino = 500;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		sb->s_flags = c.sb_flags;
		inode *i = fresh(++ino);
		i->i_nlink = c.nlink;
		// The reference the inode will own. The test keeps the one from posix_acl_alloc, so the
		// count is 2 until the inode is destroyed and the ACL outlives each row.
		__atomic_add_fetch(&acl->a_refcount.counter, 1, __ATOMIC_SEQ_CST);
		i->i_acl = acl;
		EXPECT_EQ(i->i_default_acl, ACL_NOT_CACHED);
		destroyed = 0;
		iput(i);
		EXPECT_EQ(destroyed, 1);
		EXPECT_EQ(acl->a_refcount.counter, 1);
	}
	sb->s_flags = MS_ACTIVE;
	posix_acl_release(acl);
}

// The final drop of an inode under write-back waits for the write-back to end before the
// inode is cleared and destroyed.
TEST_F(InodeTest, ClearingWaitsForWriteBackToEnd)
{
	inode *i = fresh(300);
	// Without links the last iput has to destroy the inode rather than leave it cached.
	i->i_nlink = 0;
	spin_lock(&inode_lock);
	i->i_state |= I_SYNC;  // as write-back holds it
	spin_unlock(&inode_lock);
	std::atomic<bool> dropped{false};
	fake_task *t = fake_task_start("dropper", [&] {
		iput(i);
		dropped = true;
	});
	task_struct *dropper = fake_task_struct(t);
	// Ends when the dropper sleeps on the write-back bit. The check of dropped ends the loop as
	// well if iput comes back without waiting, and the test then fails instead of hanging.
	while (!dropped && !fake_task_sleeping(dropper))
		sched_yield();
	EXPECT_FALSE(dropped);
	EXPECT_EQ(destroyed, 0);
	// The bit is cleared under the lock before the wake-up; a waiter woken earlier would find it
	// still set and sleep again.
	spin_lock(&inode_lock);
	i->i_state &= ~I_SYNC;
	spin_unlock(&inode_lock);
	wake_up_bit(&i->i_state, __I_SYNC);
	// After the join nothing else touches the counter, so the plain int can be read without a
	// lock.
	fake_task_join(t);
	EXPECT_TRUE(dropped);
	EXPECT_EQ(destroyed, 1);
}

TEST_F(InodeTest, InsertLockedRefusesALiveDuplicate)
{
	inode *a = fresh(7);
	inode *b = new_inode(sb);
	ASSERT_NE(b, nullptr);
	b->i_ino = 7;
	// Number 7 belongs to a live inode, so b is refused and stays unhashed. That is why its number
	// can simply be changed for the second try.
	EXPECT_EQ(insert_inode_locked(b), -EBUSY);
	b->i_ino = 8;
	EXPECT_EQ(insert_inode_locked(b), 0);
	EXPECT_EQ(b->i_state, (unsigned long)(I_NEW | I_LOCK));
	// b is still marked new and locked, and only this task can unlock it, so a lookup that waits
	// would never return. The reference it takes is given back by the next iput.
	EXPECT_EQ(ilookup5_nowait(sb, 8, [](inode *i, void *) { return (int)(i->i_ino == 8); }, nullptr), b);
	iput(b);
	unlock_new_inode(b);
	// No links, so the last put destroys b instead of caching it.
	b->i_nlink = 0;
	iput(b);
	iput(a);
}

TEST_F(InodeTest, IuniqueSkipsReservedAndHashedNumbers)
{
	unsigned long first = iunique(sb, 1000);
	EXPECT_GT(first, 1000u);
	inode *taken = fresh(first + 1);
	// first + 1 is now hashed and must be stepped over: if first was 1001, then 1002 is taken and
	// 1003 comes back.
	EXPECT_EQ(iunique(sb, 1000), first + 2);
	iput(taken);
}

TEST_F(InodeTest, NewInodesAreNumberedAndCounted)
{
	inode *a = new_inode(sb);
	inode *b = new_inode(sb);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	// Numbers come from one running counter, and nothing else makes an inode between the two
	// calls.
	EXPECT_EQ(b->i_ino, a->i_ino + 1);
	EXPECT_EQ(inodes_stat.nr_inodes, base_inodes + 2);
	EXPECT_EQ(a->i_nlink, 1u);
	EXPECT_EQ(a->i_mapping, &a->i_data);
	EXPECT_EQ(a->i_acl, ACL_NOT_CACHED);
	iput(a);  // not hashed: freed at once
	EXPECT_EQ(destroyed, 1);
	iput(b);
}

TEST_F(InodeTest, SpecialInodesAndBogusModes)
{
	inode *i = new_inode(sb);
	init_special_inode(i, S_IFCHR | 0600, MKDEV(4, 64));
	EXPECT_EQ(i->i_rdev, MKDEV(4, 64));
	const file_operations *before = i->i_fop;
	host_log_clear();
	// A regular file is no special file: the call must log the mode, in octal, with the
	// superblock's s_id, and leave the operations of the first call in place.
	init_special_inode(i, S_IFREG | 0644, 0);
	EXPECT_NE(host_log().find("init_special_inode: bogus i_mode (100644) for inode testfs:"),
		  std::string::npos);
	EXPECT_EQ(i->i_fop, before);
	iput(i);
}

TEST_F(InodeTest, BadInodeFailsEverythingButPoll)
{
	inode *i = new_inode(sb);
	make_bad_inode(i);
	EXPECT_TRUE(is_bad_inode(i));
	EXPECT_EQ(i->i_mode, S_IFREG);
	// The arguments can be null because the bad-inode methods fail without looking at them.
	EXPECT_EQ(i->i_op->mkdir(i, nullptr, 0), -EIO);
	EXPECT_EQ(PTR_ERR(i->i_op->lookup(i, nullptr, nullptr)), -EIO);
	EXPECT_EQ(i->i_fop->read(nullptr, nullptr, 0, nullptr), -EIO);
	EXPECT_EQ(i->i_fop->llseek(nullptr, 0, 0), -EIO);
	// Poll answers with a mask of events, not an error number, so it cannot report -EIO.
	EXPECT_EQ(i->i_fop->poll(nullptr, nullptr), 0x8u);
	EXPECT_EQ(i->i_op->follow_link, nullptr);
	EXPECT_EQ(i->i_fop->setlease, nullptr);
	iput(i);
}

TEST_F(InodeTest, ChangeChecksFollowOwnershipAndCapabilities)
{
	// Static because current->cred points to it during the test; init_cred goes back before the
	// end.
	static cred user = init_cred;
	user.fsuid = 500;
	user.fsgid = 500;
	current->cred = &user;
	inode *i = new_inode(sb);
	i->i_uid = 500;
	// A group other than the user's 500, which the set-group-id check at the end depends on.
	i->i_gid = 100;
	struct Case {
		const char *what;
		unsigned valid;
		uid_t uid;
		gid_t gid;
		uid_t owner;
		bool cap;
		int result;
	} cases[] = {
		{"chown to oneself by the owner", ATTR_UID, 500, 0, 500, false, 0},
		{"chown to another", ATTR_UID, 0, 0, 500, false, -EPERM},
		{"chown to another with capability", ATTR_UID, 0, 0, 500, true, 0},
		{"chmod by a non-owner", ATTR_MODE, 0, 0, 0, false, -EPERM},
		{"chmod by a non-owner with capability", ATTR_MODE, 0, 0, 0, true, 0},
		{"times set by a non-owner", ATTR_MTIME_SET, 0, 0, 0, false, -EPERM},
		{"forced", ATTR_UID | ATTR_FORCE, 0, 0, 0, false, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		host_set_capable(c.cap);
		i->i_uid = c.owner;
		// Built anew for each row, because inode_change_ok may edit the request it is given.
		iattr a = {};
		a.ia_valid = c.valid;
		a.ia_uid = c.uid;
		a.ia_gid = c.gid;
		a.ia_mode = S_IFREG | 0644;
		EXPECT_EQ(inode_change_ok(i, &a), c.result);
	}
	// an owner outside the file's group loses set-group-id without capability 4
	host_set_capable(false);
	i->i_uid = 500;
	iattr a = {};
	a.ia_valid = ATTR_MODE;
	a.ia_mode = S_IFREG | S_ISGID | 0755;
	EXPECT_EQ(inode_change_ok(i, &a), 0);
	// The call succeeds and drops the bit from the request itself: 500 owns the file but is not in
	// group 100.
	EXPECT_EQ(a.ia_mode & S_ISGID, 0);
	current->cred = &init_cred;
	iput(i);
}

TEST_F(InodeTest, NotifyChangeKillsSetIdBitsAndRefusesImmutable)
{
	host_set_capable(true);
	inode *i = new_inode(sb);
	dentry d = {};
	d.d_inode = i;
	// Group execute is set on purpose: set-group-id without it marks mandatory locking and is not
	// a privilege to be killed.
	i->i_mode = S_IFREG | S_ISUID | S_ISGID | S_IXGRP | 0755;
	iattr a = {};
	a.ia_valid = ATTR_KILL_SUID;
	EXPECT_EQ(notify_change(&d, &a), 0);
	EXPECT_EQ(i->i_mode, S_IFREG | S_ISGID | S_IXGRP | 0755);
	// Each request starts from zero, because notify_change rewrites ia_valid and ia_mode as it
	// works.
	a = {};
	a.ia_valid = ATTR_KILL_SGID;
	EXPECT_EQ(notify_change(&d, &a), 0);
	EXPECT_EQ(i->i_mode, S_IFREG | S_IXGRP | 0755);

	i->i_flags = S_IMMUTABLE;
	a = {};
	a.ia_valid = ATTR_MODE;
	a.ia_mode = 0600;
	EXPECT_EQ(notify_change(&d, &a), -EPERM);
	a = {};
	a.ia_valid = ATTR_SIZE;
	a.ia_size = 0;
	EXPECT_EQ(notify_change(&d, &a), 0);  // a size change is not refused by that check
	i->i_flags = 0;
	iput(i);
}

// A change that kills privileges asks the capability layer: a file capability attribute is
// removed, and a removal that fails fails the change.
ssize_t caps_len;
int remove_result;
// The last attribute name asked to be removed; empty means no removal was attempted.
std::string removed;
// Stands for an inode with at most one attribute. A positive caps_len is the length of a present
// one; -ENODATA in it means there is none.
ssize_t caps_getxattr(dentry *, const char *name, void *, size_t)
{
	return std::string(name) == "security.capability" ? caps_len : -ENODATA;
}
int caps_removexattr(dentry *, const char *name)
{
	removed = name;
	return remove_result;
}
// With no setattr here, notify_change applies the change by its common path.
const inode_operations caps_iops = {.getxattr = caps_getxattr, .removexattr = caps_removexattr};

TEST_F(InodeTest, NotifyChangeKillingPrivilegesRemovesFileCapabilities)
{
	host_set_capable(true);
	struct Case {
		const char *what;
		ssize_t caps_len;
		int remove_result;
		int want;
		const char *want_removed;
	} cases[] = {
		{"capabilities present", 20, 0, 0, "security.capability"},
		{"removal fails", 20, -EIO, -EIO, "security.capability"},
		{"no capabilities", -ENODATA, 0, 0, ""},
	};
	for (const Case &c : cases) {
		inode *i = new_inode(sb);
		const inode_operations *saved = i->i_op;
		i->i_op = &caps_iops;
		i->i_mode = S_IFREG | 0755;
		dentry d = {};
		d.d_inode = i;
		caps_len = c.caps_len;
		remove_result = c.remove_result;
		removed.clear();
		iattr a = {};
		a.ia_valid = ATTR_KILL_PRIV;
		EXPECT_EQ(notify_change(&d, &a), c.want) << c.what;
		EXPECT_EQ(removed, c.want_removed) << c.what;
		// The flag is used up even when the removal fails.
		EXPECT_FALSE(a.ia_valid & ATTR_KILL_PRIV) << c.what;
		// The original operations go back before the last put, so the inode is torn down with its
		// own.
		i->i_op = saved;
		iput(i);
	}
}

TEST_F(InodeTest, UmountEvictionReportsBusyInodes)
{
	inode *idle = fresh(5);
	inode *busy = fresh(6);
	iput(idle);
	host_log_clear();
	// The second argument switches the report on. The result is 1 as long as a referenced inode
	// stays behind, reported or not.
	EXPECT_EQ(invalidate_inodes_check(sb, 0), 1);
	EXPECT_EQ(host_log().find("Busy inodes"), std::string::npos);  // quiet without reporting
	EXPECT_EQ(ilookup(sb, 5), nullptr);  // the unused one went
	EXPECT_EQ(invalidate_inodes_check(sb, 1), 1);
	std::string log = host_log();
	EXPECT_NE(log.find("VFS: Busy inodes after unmount. sb = "), std::string::npos);
	EXPECT_NE(log.find("fs type = , sb count = 0, sb->s_root = \n"), std::string::npos);
	EXPECT_NE(log.find("inode->i_count = 1, inode->i_nlink = 1"), std::string::npos);
	EXPECT_NE(log.find("inode->i_ino = 6\n"), std::string::npos);
	EXPECT_NE(log.find("inode dump: "), std::string::npos);
	// Once this reference is gone, the sweep in TearDown can evict inode 6.
	iput(busy);
}

TEST_F(InodeTest, ShrinkerReportsRefusesAndPrunes)
{
	sb->s_flags = MS_ACTIVE;
	int unused = inodes_stat.nr_unused;
	// Makes and drops inodes 200 to 399 in turn, so 200 has been unused the longest.
	for (unsigned long ino = 200; ino < 400; ino++)
		iput(fresh(ino));
	EXPECT_EQ(inodes_stat.nr_unused, unused + 200);
	// Whole hundreds are taken before scaling: 250 unused at a pressure of 100 gives 2 * 100 =
	// 200. Multiplying first would round differently.
	int pressure = ((unused + 200) / 100) * sysctl_vfs_cache_pressure;
	EXPECT_EQ(shrink_icache_memory(0, GFP_KERNEL), pressure);
	EXPECT_EQ(inodes_stat.nr_unused, unused + 200);
	// A caller that may not enter file systems could already hold their locks, so the shrinker
	// refuses with -1 and frees nothing.
	EXPECT_EQ(shrink_icache_memory(10, GFP_NOFS), -1);
	destroyed = 0;
	shrink_icache_memory(150, GFP_KERNEL);
	// Only this instance's inodes are counted here, so 150 also means that no other inode was
	// pruned in their place.
	EXPECT_EQ(destroyed, 150);
	EXPECT_EQ(inodes_stat.nr_unused, unused + 50);
	EXPECT_EQ(ilookup(sb, 200), nullptr);  // the oldest went first
	inode *kept = ilookup(sb, 399);
	EXPECT_NE(kept, nullptr);
	iput(kept);
}

}  // namespace
