// Supplementary groups and the 16-bit id calls on the boot task: limits, order, membership,
// user-memory faults, and the narrowing and widening of ids.
#include <gtest/gtest.h>

#include <vector>

#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

namespace {

// Addresses in the first page stand for user memory that faults.
gid_t *const bad_gids = reinterpret_cast<gid_t *>(16);

class GroupsTest : public ::testing::Test {
protected:
	signal_struct sig{};
	signal_struct *saved_signal = nullptr;

	void SetUp() override
	{
		cred_init();
		uid_cache_init();
		init_cred.usage.counter = 4;
		init_tgcred.usage.counter = 2;
		root_user.__count.counter = 2;
		root_user.processes.counter = 1;
		init_groups.usage.counter = 2;
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		saved_signal = current->signal;
		sig.rlim[RLIMIT_NPROC].rlim_cur = sig.rlim[RLIMIT_NPROC].rlim_max = 100;
		current->signal = &sig;
	}
	void TearDown() override
	{
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		current->signal = saved_signal;
		rcu_barrier();
	}

	void become(u32 uid, u32 gid, bool privileged)
	{
		cred *c = prepare_creds();
		ASSERT_NE(c, nullptr);
		c->uid = c->euid = c->suid = c->fsuid = uid;
		c->gid = c->egid = c->sgid = c->fsgid = gid;
		if (!privileged)
			c->cap_effective = c->cap_permitted = kernel_cap_t{};
		ASSERT_EQ(commit_creds(c), 0);
	}

	static std::vector<gid_t> groups()
	{
		int n = (int)sys_getgroups(0, nullptr);
		std::vector<gid_t> v(n);
		EXPECT_EQ(sys_getgroups(n, v.data()), n);
		return v;
	}
};

TEST_F(GroupsTest, SetgroupsSortsAndMembershipIsExact)
{
	std::vector<gid_t> list = {900, 40, 7, 0xfffffff0u, 300};
	ASSERT_EQ(sys_setgroups((int)list.size(), list.data()), 0);
	EXPECT_EQ(groups(), (std::vector<gid_t>{7, 40, 300, 900, 0xfffffff0u}));
	for (gid_t g : {7u, 300u, 0xfffffff0u})
		EXPECT_TRUE(in_group_p(g)) << g;
	for (gid_t g : {8u, 299u, 901u, 0xffffffffu})
		EXPECT_FALSE(in_group_p(g)) << g;
	// The fs and effective gids count besides the list.
	EXPECT_TRUE(in_group_p(current->cred->fsgid));
	EXPECT_TRUE(in_egroup_p(current->cred->egid));
}

TEST_F(GroupsTest, ListsBeyondOneBlockRoundTrip)
{
	// Three page blocks, given in descending order.
	std::vector<gid_t> list(2500);
	for (size_t i = 0; i < list.size(); i++)
		list[i] = (gid_t)(10 * (list.size() - i));
	ASSERT_EQ(sys_setgroups((int)list.size(), list.data()), 0);
	std::vector<gid_t> got = groups();
	ASSERT_EQ(got.size(), list.size());
	for (size_t i = 0; i < got.size(); i++)
		ASSERT_EQ(got[i], (gid_t)(10 * (i + 1))) << i;
	EXPECT_TRUE(in_group_p(10));
	EXPECT_TRUE(in_group_p(10240));  // the first id of the second block
	EXPECT_TRUE(in_group_p(25000));
	EXPECT_FALSE(in_group_p(10245));
}

TEST_F(GroupsTest, CountsAndFaults)
{
	gid_t three[3] = {1, 2, 3};
	ASSERT_EQ(sys_setgroups(3, three), 0);
	gid_t out[3] = {};
	// A count of 0 only reports the number, without touching the buffer.
	EXPECT_EQ(sys_getgroups(0, bad_gids), 3);
	EXPECT_EQ(sys_getgroups(2, out), -EINVAL);
	EXPECT_EQ(sys_getgroups(-1, out), -EINVAL);
	EXPECT_EQ(sys_getgroups(3, bad_gids), -EFAULT);

	const group_info *before = current->cred->group_info;
	EXPECT_EQ(sys_setgroups(65537, three), -EINVAL);
	EXPECT_EQ(sys_setgroups(-1, three), -EINVAL);
	EXPECT_EQ(sys_setgroups(3, bad_gids), -EFAULT);
	EXPECT_EQ(current->cred->group_info, before);

	// The largest list is allowed.
	std::vector<gid_t> big(65536, 5);
	EXPECT_EQ(sys_setgroups(65536, big.data()), 0);
	EXPECT_EQ(sys_getgroups(0, nullptr), 65536);
	EXPECT_EQ(sys_setgroups(0, nullptr), 0);
	EXPECT_EQ(sys_getgroups(0, nullptr), 0);
}

TEST_F(GroupsTest, SetgroupsNeedsSetgidCapability)
{
	become(100, 100, false);
	gid_t one = 1;
	EXPECT_EQ(sys_setgroups(1, &one), -EPERM);
	old_gid_t one16 = 1;
	EXPECT_EQ(sys_setgroups16(1, &one16), -EPERM);
	EXPECT_EQ(sys_getgroups(0, nullptr), 0);
}

TEST_F(GroupsTest, SixteenBitGetCallsNarrowLargeIds)
{
	become(70000, 65535, true);
	EXPECT_EQ(sys_getuid16(), 65534);
	EXPECT_EQ(sys_geteuid16(), 65534);
	EXPECT_EQ(sys_getgid16(), 65535);
	EXPECT_EQ(sys_getegid16(), 65535);
	old_uid_t r = 0, e = 0, s = 0;
	EXPECT_EQ(sys_getresuid16(&r, &e, &s), 0);
	EXPECT_EQ(r, 65534);
	EXPECT_EQ(s, 65534);
	// The first failing store gives the error; the stores before it are done.
	r = e = 0;
	EXPECT_EQ(sys_getresgid16(&r, &e, reinterpret_cast<old_gid_t *>(8)), -EFAULT);
	EXPECT_EQ(r, 65535);
	EXPECT_EQ(e, 65535);

	gid_t list[3] = {5, 65536, 99999};
	ASSERT_EQ(sys_setgroups(3, list), 0);
	old_gid_t out[3] = {};
	EXPECT_EQ(sys_getgroups16(3, out), 3);
	EXPECT_EQ(out[0], 5);
	EXPECT_EQ(out[1], 65534);
	EXPECT_EQ(out[2], 65534);
	EXPECT_EQ(sys_getgroups16(2, out), -EINVAL);
}

TEST_F(GroupsTest, SixteenBitSetCallsWidenAllOnesToUnchanged)
{
	become(100, 10, true);
	// 0xffff leaves the id alone; another value is set.
	EXPECT_EQ(sys_setresuid16(0xffff, 200, 0xffff), 0);
	EXPECT_EQ(current->cred->uid, 100u);
	EXPECT_EQ(current->cred->euid, 200u);
	EXPECT_EQ(current->cred->suid, 100u);
	EXPECT_EQ(sys_setregid16(0xffff, 0xffff), 0);
	EXPECT_EQ(current->cred->gid, 10u);
	EXPECT_EQ(current->cred->egid, 10u);

	old_gid_t list16[3] = {0xffff, 3, 1};
	ASSERT_EQ(sys_setgroups16(3, list16), 0);
	// 0xffff widens to the all-ones id, which sorts last.
	std::vector<gid_t> want = {1, 3, 0xffffffffu};
	EXPECT_EQ(groups(), want);
	EXPECT_EQ(sys_setgroups16(2, reinterpret_cast<old_gid_t *>(8)), -EFAULT);
	EXPECT_EQ(groups(), want);
}

TEST_F(GroupsTest, ALookupOfAKnownUidSharesItsRecord)
{
	// The hash holds one record per uid: a second lookup finds the first one's record.
	user_struct *a = alloc_uid(&init_user_ns, 4242);
	user_struct *b = alloc_uid(&init_user_ns, 4242);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, b);
	EXPECT_GE(a->__count.counter, 2);
	free_uid(b);
	free_uid(a);
}

}  // namespace
