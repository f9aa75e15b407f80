// Uevents: the environment an event carries and its order, the kset's filter, name and
// variables, numbering, and the hand-over to the helper program.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "module_host.h"

#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/kmod.h>
#include <quorv/kobject.h>
#include <quorv/string.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// What the kset's operations do in a test.
struct kset_script {
	bool filter_out;
	const char *name;    // null: the kset's own name
	bool no_name;        // the name operation gives none
	int uevent_result;
	int extra_vars;      // variables the uevent operation adds
};
kset_script script;
int filter_calls;

int script_filter(kset *, kobject *)
{
	filter_calls++;
	return !script.filter_out;
}
const char *script_name(kset *k, kobject *)
{
	if (script.no_name)
		return nullptr;
	return script.name ? script.name : kobject_name(&k->kobj);
}
int script_uevent(kset *, kobject *, kobj_uevent_env *env)
{
	for (int i = 0; i < script.extra_vars; i++)
		if (int err = add_uevent_var(env, "OP%d=x", i))
			return err;
	return script.uevent_result;
}
const kset_uevent_ops script_ops = {.filter = script_filter, .name = script_name, .uevent = script_uevent};
const kset_uevent_ops unnamed_ops = {.filter = nullptr, .name = nullptr, .uevent = nullptr};

class UeventTest : public ::testing::Test {
protected:
	kset *set = nullptr;
	kobject *parent = nullptr;  // in the set
	kobject *child = nullptr;   // under parent, in no set of its own

	void SetUp() override
	{
		host_reset();
		script = {false, nullptr, false, 0, 0};
		filter_calls = 0;
		uevent_helper[0] = '\0';
		set = kset_create_and_add("bus", &script_ops, nullptr);
		ASSERT_NE(set, nullptr);
		parent = kobject_create();
		parent->kset = set;
		ASSERT_EQ(kobject_add(parent, nullptr, "devices"), 0);
		child = kobject_create_and_add("x", parent);
		ASSERT_NE(child, nullptr);
	}
	void TearDown() override
	{
		uevent_helper[0] = '\0';
		kobject_put(child);
		kobject_put(parent);
		kset_unregister(set);
	}

	// Sends an event with the helper set and returns the environment the helper got.
	strings helper_env(kobject *kobj, kobject_action action, char **ext = nullptr, int *result = nullptr)
	{
		strlcpy(uevent_helper, "/sbin/hotplug", UEVENT_HELPER_PATH_LEN);
		host_umh_calls.clear();
		int r = kobject_uevent_env(kobj, action, ext);
		if (result)
			*result = r;
		else
			EXPECT_EQ(r, 0);
		return host_umh_calls.empty() ? strings{} : host_umh_calls.back().envp;
	}
};

TEST_F(UeventTest, EnvironmentInOrderWithHelperVariables)
{
	char var1[] = "FIRMWARE=blob", var2[] = "MAJOR=4";
	char *ext[] = {var1, var2, nullptr};
	script.extra_vars = 1;
	u64 seq = uevent_seqnum;

	strings env = helper_env(child, KOBJ_ADD, ext);
	EXPECT_EQ(env, (strings{"ACTION=add", "DEVPATH=/bus/devices/x", "SUBSYSTEM=bus", "FIRMWARE=blob", "MAJOR=4",
				"OP0=x", "SEQNUM=" + std::to_string(seq + 1), "HOME=/",
				"PATH=/sbin:/bin:/usr/sbin:/usr/bin"}));
	ASSERT_EQ(host_umh_calls.size(), 1u);
	EXPECT_EQ(host_umh_calls[0].path, "/sbin/hotplug");
	EXPECT_EQ(host_umh_calls[0].argv, (strings{"/sbin/hotplug", "bus"}));
	EXPECT_EQ(host_umh_calls[0].wait, UMH_WAIT_EXEC);
	EXPECT_EQ(child->state_add_uevent_sent, 1u);
	EXPECT_EQ(child->state_remove_uevent_sent, 0u);
}

TEST_F(UeventTest, SubsystemFromNameOperationOrKsetName)
{
	script.name = "tty";
	strings env = helper_env(parent, KOBJ_CHANGE);
	ASSERT_GE(env.size(), 3u);
	EXPECT_EQ(env[2], "SUBSYSTEM=tty");
	EXPECT_EQ(host_umh_calls.back().argv[1], "tty");

	// Without a name operation the kset's own name is the subsystem.
	kset *plain = kset_create_and_add("plain", &unnamed_ops, nullptr);
	kobject *member = kobject_create();
	member->kset = plain;
	ASSERT_EQ(kobject_add(member, nullptr, "m"), 0);
	env = helper_env(member, KOBJ_REMOVE);
	ASSERT_GE(env.size(), 3u);
	EXPECT_EQ(env[0], "ACTION=remove");
	EXPECT_EQ(env[2], "SUBSYSTEM=plain");
	EXPECT_EQ(member->state_remove_uevent_sent, 1u);
	kobject_put(member);
	kset_unregister(plain);
}

// Events that are not sent consume no sequence number and reach no helper.
TEST_F(UeventTest, SuppressedEventsAreNotNumbered)
{
	struct {
		const char *what;
		void (*arrange)(kobject *);
		int result;
	} cases[] = {
		{"filtered", [](kobject *) { script.filter_out = true; }, 0},
		{"suppressed", [](kobject *k) { k->uevent_suppress = 1; }, 0},
		{"no subsystem name", [](kobject *) { script.no_name = true; }, 0},
		{"kset operation fails", [](kobject *) { script.uevent_result = -EIO; }, -EIO},
		{"operation fills the keys", [](kobject *) { script.extra_vars = UEVENT_NUM_ENVP; }, -ENOMEM},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		script = {false, nullptr, false, 0, 0};
		child->uevent_suppress = 0;
		c.arrange(child);
		u64 seq = uevent_seqnum;
		int r;
		helper_env(child, KOBJ_CHANGE, nullptr, &r);
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(uevent_seqnum, seq);
		EXPECT_TRUE(host_umh_calls.empty());
	}
	child->uevent_suppress = 0;
}

TEST_F(UeventTest, NoKsetInAncestryIsInvalid)
{
	kobject *lone = kobject_create_and_add("lone", nullptr);
	EXPECT_EQ(kobject_uevent(lone, KOBJ_ADD), -EINVAL);
	EXPECT_EQ(kobject_uevent(child, (kobject_action)KOBJ_MAX), -EINVAL);
	kobject_put(lone);
}

TEST_F(UeventTest, HelperOnlyWhenSetAndItsResultIsTheEvents)
{
	u64 seq = uevent_seqnum;
	EXPECT_EQ(kobject_uevent(child, KOBJ_ONLINE), 0);
	EXPECT_TRUE(host_umh_calls.empty());
	EXPECT_EQ(uevent_seqnum, seq + 1);

	host_umh_result = -ENOEXEC;
	int r;
	helper_env(child, KOBJ_OFFLINE, nullptr, &r);
	EXPECT_EQ(r, -ENOEXEC);
	EXPECT_EQ(uevent_seqnum, seq + 2);  // numbered before delivery
}

// With every key slot used the helper still gets a terminated environment.
TEST_F(UeventTest, FullEnvironmentReachesHelperTerminated)
{
	// 3 standard keys, the operation's, SEQNUM, HOME and PATH fill all 32 slots.
	script.extra_vars = UEVENT_NUM_ENVP - 6;
	strings env = helper_env(child, KOBJ_MOVE);
	ASSERT_EQ(env.size(), (size_t)UEVENT_NUM_ENVP);
	EXPECT_EQ(env.back(), "PATH=/sbin:/bin:/usr/sbin:/usr/bin");

	// One more and the helper's variables no longer fit: the event fails after numbering.
	script.extra_vars = UEVENT_NUM_ENVP - 5;
	int r;
	u64 seq = uevent_seqnum;
	helper_env(child, KOBJ_MOVE, nullptr, &r);
	EXPECT_EQ(r, -ENOMEM);
	EXPECT_EQ(uevent_seqnum, seq + 1);
	EXPECT_TRUE(host_umh_calls.empty());
}

TEST_F(UeventTest, ReleaseSendsOwedRemove)
{
	kobject *dev = kobject_create_and_add("owed", parent);
	strings env = helper_env(dev, KOBJ_ADD);
	host_umh_calls.clear();
	kobject_put(dev);
	ASSERT_EQ(host_umh_calls.size(), 1u);
	EXPECT_EQ(host_umh_calls[0].envp[0], "ACTION=remove");
	EXPECT_EQ(host_umh_calls[0].envp[1], "DEVPATH=/bus/devices/owed");
}

} // namespace
