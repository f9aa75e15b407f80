// Network namespaces: the order in which per-namespace operations run at creation, teardown
// and registration, the undo of a failed init, and the generic slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/completion.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/net_namespace.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

namespace {

// Runs numbered operations that log every init and exit into one shared list, which the tests
// compare with exact sequences. SetUp clears the log and the failure switches, but `init_net` and
// the registered operations outlive a test, so each test unregisters whatever it managed to
// register.
std::vector<std::string> calls;
int fail_init_of = -1;  // which operation's init fails
net *fail_in;           // and in which namespace; none: in any
ve_struct *ran_as;

// The number is a template argument because an init receives only the namespace; each instance is
// a distinct function that knows which operation it stands for.
template <int N>
int rec_init(net *ns)
{
	ran_as = get_exec_env();
	calls.push_back("init" + std::to_string(N));
	// The call is logged before the result is chosen, so a failing init still shows up in `calls`.
	// With -1 no operation matches.
	return N == fail_init_of && (!fail_in || fail_in == ns) ? -ENOSPC : 0;
}

template <int N>
void rec_exit(net *)
{
	calls.push_back("exit" + std::to_string(N));
}

pernet_operations ops1 = {{}, rec_init<1>, rec_exit<1>};
pernet_operations ops2 = {{}, rec_init<2>, rec_exit<2>};
pernet_operations ops3 = {{}, rec_init<3>, rec_exit<3>};

class NetNsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		current->ve_task_info.exec_env = &ve0;
		// Static because gtest builds a new fixture for each test, while the namespace setup must
		// happen once per process.
		static bool ready;
		if (!ready) {
			idr_init_cache();
			ASSERT_EQ(net_ns_init(), 0);
			ready = true;
		}
		calls.clear();
		fail_init_of = -1;
		fail_in = nullptr;
	}
	// Drops the last reference and waits until the record is freed.
	void destroy(net *ns)
	{
		// The completion lives on this stack frame, so it must be hooked up before the put and
		// waited for before returning. A caller holding more than one reference would wait
		// forever.
		completion done;
		init_completion(&done);
		ns->sysfs_completion = &done;
		put_net(ns);
		wait_for_completion(&done);
	}
};

TEST_F(NetNsTest, WithoutTheFlagTheSameNamespaceIsShared)
{
	int count = init_net.count.counter;
	EXPECT_EQ(copy_net_ns(0, &init_net), &init_net);
	EXPECT_EQ(init_net.count.counter, count + 1);
	put_net(&init_net);
}

TEST_F(NetNsTest, SubsystemsRunBeforeDevicesAndExitInReverse)
{
	ASSERT_EQ(register_pernet_device(&ops2), 0);
	ASSERT_EQ(register_pernet_subsys(&ops1), 0);  // after the device, still before it
	ASSERT_EQ(register_pernet_device(&ops3), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"init2", "init1", "init3"}));  // for init_net
	calls.clear();
	static ve_struct container{};
	current->ve_task_info.exec_env = &container;
	net *ns = copy_net_ns(FORK_NEW_NET, &init_net);
	current->ve_task_info.exec_env = &ve0;
	ASSERT_FALSE(IS_ERR(ns));
	EXPECT_EQ(ns->owner_ve, &container);
	EXPECT_EQ(calls, (std::vector<std::string>{"init1", "init2", "init3"}));
	calls.clear();
	destroy(ns);
	// The reverse of the creation order, not of the registration order 2, 1, 3.
	EXPECT_EQ(calls, (std::vector<std::string>{"exit3", "exit2", "exit1"}));
	calls.clear();
	unregister_pernet_device(&ops3);
	unregister_pernet_subsys(&ops1);
	unregister_pernet_device(&ops2);
	EXPECT_EQ(calls, (std::vector<std::string>{"exit3", "exit1", "exit2"}));
}

TEST_F(NetNsTest, AFailedInitUndoesTheEarlierOnesInReverse)
{
	ASSERT_EQ(register_pernet_subsys(&ops1), 0);
	ASSERT_EQ(register_pernet_subsys(&ops2), 0);
	ASSERT_EQ(register_pernet_subsys(&ops3), 0);
	calls.clear();
	// Set only after the three registrations, since registering also runs the init for `init_net`
	// and would fail there.
	fail_init_of = 3;
	net *ns = copy_net_ns(FORK_NEW_NET, &init_net);
	EXPECT_EQ(PTR_ERR(ns), -ENOSPC);
	// There is no exit3: an operation whose own init failed is not exited.
	EXPECT_EQ(calls, (std::vector<std::string>{"init1", "init2", "init3", "exit2", "exit1"}));
	fail_init_of = -1;
	unregister_pernet_subsys(&ops3);
	unregister_pernet_subsys(&ops2);
	unregister_pernet_subsys(&ops1);
}

TEST_F(NetNsTest, RegisteringRunsInitInEveryNamespaceAsItsOwner)
{
	static ve_struct container{};
	current->ve_task_info.exec_env = &container;
	net *ns = copy_net_ns(FORK_NEW_NET, &init_net);
	current->ve_task_info.exec_env = &ve0;
	ASSERT_FALSE(IS_ERR(ns));
	// Fails in the second namespace: the first one's init is undone.
	fail_init_of = 1;
	fail_in = ns;
	ran_as = nullptr;
	EXPECT_EQ(register_pernet_subsys(&ops1), -ENOSPC);
	EXPECT_EQ(ran_as, &container);
	// init1 succeeds in `init_net`, init1 fails in `ns`, then exit1 undoes `init_net`.
	EXPECT_EQ(calls, (std::vector<std::string>{"init1", "init1", "exit1"}));
	EXPECT_EQ(get_exec_env(), &ve0);  // back as the host's
	fail_init_of = -1;
	calls.clear();
	destroy(ns);
	// The failed registration left `ops1` unlisted, so teardown calls no exit and nothing needs
	// unregistering.
	EXPECT_TRUE(calls.empty());
}

int slot_id;
int assign_slot(net *ns)
{
	// Storing the namespace's own pointer gives the lookup a known value to compare.
	return net_assign_generic(ns, slot_id, ns);
}
pernet_operations slot_ops = {{}, assign_slot, nullptr};

TEST_F(NetNsTest, GenericSlotsGrowAndKeepEarlierOnes)
{
	int ids[NET_GENERIC_INITIAL_SLOTS + 2];
	// One structure per registration, as each is linked in separately; being local, they must all
	// be unregistered before the test returns.
	pernet_operations many[NET_GENERIC_INITIAL_SLOTS + 2];
	for (int i = 0; i < NET_GENERIC_INITIAL_SLOTS + 2; i++) {
		many[i] = slot_ops;
		// The id is known when the init runs for the namespaces that exist.
		ASSERT_EQ(register_pernet_gen_subsys(&slot_id, &many[i]), 0);
		ids[i] = slot_id;
	}
	EXPECT_GT(ids[NET_GENERIC_INITIAL_SLOTS + 1], NET_GENERIC_INITIAL_SLOTS);
	// Checked only after the last registration, so the early slots must have survived the growth.
	for (int id : ids)
		EXPECT_EQ(net_generic(&init_net, id), &init_net) << id;
	for (int i = 0; i < NET_GENERIC_INITIAL_SLOTS + 2; i++)
		unregister_pernet_gen_subsys(ids[i], &many[i]);
}

}  // namespace
