// Namespace bundles at fork: sharing without flags, the refused combinations, and a new uts
// namespace whose strings are a private copy.
#include <gtest/gtest.h>

#include <cstring>

#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/mnt_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/pid_namespace.h>
#include <quorv/sched.h>
#include <quorv/utsname.h>

namespace {

class NsproxyTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		nsproxy_cache_init();
		saved_cred = init_task.cred;
		cred = init_cred;
		init_task.cred = &cred;
		child.nsproxy = &init_nsproxy;
		count_before = init_nsproxy.count.counter;
	}
	void TearDown() override { init_task.cred = saved_cred; }

	void set_admin(bool on)
	{
		if (on)
			cred.cap_effective.cap[0] |= 1u << CAP_SYS_ADMIN;
		else
			cred.cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	}

	struct cred cred;
	const struct cred *saved_cred;
	task_struct child{};
	int count_before;
};

TEST_F(NsproxyTest, ForkWithoutFlagsSharesTheBundle)
{
	EXPECT_EQ(copy_namespaces(FORK_SHARE_SEMUNDO | 0x11, &child, 0), 0);
	EXPECT_EQ(child.nsproxy, &init_nsproxy);
	EXPECT_EQ(init_nsproxy.count.counter, count_before + 1);
	put_nsproxy(child.nsproxy);

	child.nsproxy = nullptr;  // a task without a bundle keeps none
	EXPECT_EQ(copy_namespaces(FORK_NEW_UTS, &child, 0), 0);
	EXPECT_EQ(child.nsproxy, nullptr);
}

TEST_F(NsproxyTest, RefusedRequestsChangeNothing)
{
	struct {
		unsigned long flags;
		bool admin;
		int force_admin;
		int expected;
	} cases[] = {
		{FORK_NEW_UTS, false, 0, -EPERM},
		{FORK_NEW_NET, true, 0, -EINVAL},
		{FORK_NEW_NET | FORK_NEW_UTS, false, 0, -EPERM},
		{FORK_NEW_IPC | FORK_SHARE_SEMUNDO, true, 0, -EINVAL},
		{FORK_NEW_IPC | FORK_SHARE_SEMUNDO, false, 1, -EINVAL},
		{FORK_NEW_PIDS | FORK_SAME_GROUP, true, 0, -EINVAL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.flags);
		set_admin(c.admin);
		child.nsproxy = &init_nsproxy;
		EXPECT_EQ(copy_namespaces(c.flags, &child, c.force_admin), c.expected);
		EXPECT_EQ(child.nsproxy, &init_nsproxy);
		EXPECT_EQ(init_nsproxy.count.counter, count_before);
	}
	set_admin(true);
	unsigned long unshare_flags[] = {FORK_NEW_NET, FORK_NEW_NET | FORK_NEW_UTS};
	for (unsigned long f : unshare_flags) {
		struct nsproxy *out = nullptr;
		EXPECT_EQ(unshare_nsproxy_namespaces(f, &out, nullptr), -EINVAL);
	}
	struct nsproxy *untouched = &init_nsproxy;
	EXPECT_EQ(unshare_nsproxy_namespaces(FORK_NEW_PIDS, &untouched, nullptr), 0);
	EXPECT_EQ(untouched, &init_nsproxy);
}

TEST_F(NsproxyTest, NewUtsNamespaceIsAPrivateCopy)
{
	set_admin(true);
	int uts_before = init_uts_ns.kref.refcount.counter;
	ASSERT_EQ(copy_namespaces(FORK_NEW_UTS, &child, 0), 0);
	struct nsproxy *ns = child.nsproxy;
	ASSERT_NE(ns, &init_nsproxy);
	EXPECT_EQ(ns->count.counter, 1);
	EXPECT_EQ(init_nsproxy.count.counter, count_before);
	EXPECT_EQ(ns->pid_ns, &init_pid_ns);
	ASSERT_NE(ns->uts_ns, &init_uts_ns);
	EXPECT_EQ(memcmp(&ns->uts_ns->name, &init_uts_ns.name, sizeof(new_utsname)), 0);

	strcpy(ns->uts_ns->name.nodename, "inside");
	EXPECT_STREQ(init_uts_ns.name.nodename, "(none)");
	EXPECT_EQ(init_uts_ns.kref.refcount.counter, uts_before);

	exit_task_namespaces(&child);
	EXPECT_EQ(child.nsproxy, nullptr);
}

TEST_F(NsproxyTest, AnotherTasksMountNamespaceComesWithAReference)
{
	mnt_namespace mnt{};
	mnt.count.counter = 1;
	struct nsproxy bundle{};
	bundle.count.counter = 1;
	bundle.mnt_ns = &mnt;
	child.nsproxy = &bundle;
	EXPECT_EQ(get_task_mnt_ns(&child), &mnt);
	EXPECT_EQ(mnt.count.counter, 2);

	bundle.mnt_ns = nullptr;
	EXPECT_EQ(get_task_mnt_ns(&child), nullptr);
	child.nsproxy = nullptr;  // an exited task
	EXPECT_EQ(get_task_mnt_ns(&child), nullptr);
}
}  // namespace
