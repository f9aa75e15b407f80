// kobjects, ksets, uevent environments and klists: references, names, membership and misuse.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sysfs_host.h"

#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/klist.h>
#include <quorv/kobject.h>
#include <quorv/slab.h>

#include <string>
#include <vector>

namespace {

// Builds small object trees on a simulated sysfs and checks what the calls leave behind: reference
// counts, directories, log lines and warnings. The release and uevent hooks append to one shared
// events list, so a test can read the order in which notices and releases came; the fixture resets
// the host and empties that list before a test starts. The thing and item objects live on the
// tests' stacks, so their hooks count releases instead of freeing. For a klist node the put hook
// marks the moment the list really let it go.
int refs(kref &k) { return __atomic_load_n(&k.refcount.counter, __ATOMIC_SEQ_CST); }

struct thing {
	kobject kobj;
	int released;
};

std::vector<std::string> events;  // "action name" at each uevent op call, "release name" at release

void thing_release(kobject *kobj)
{
	events.push_back(std::string("release ") + kobject_name(kobj));
	container_of(kobj, thing, kobj)->released++;
}

kobj_type thing_ktype = {.release = thing_release, .sysfs_ops = &kobj_sysfs_ops, .default_attrs = nullptr};

// Joins the variables present when the hook runs, in order and with a semicolon after each, into
// one entry of events. The 0 it returns lets the event go on.
int record_uevent(kset *, kobject *kobj, kobj_uevent_env *env)
{
	std::string all;
	for (int i = 0; i < env->envp_idx; i++)
		all += std::string(env->envp[i]) + ";";
	events.push_back(all);
	return 0;
}

// A result of 0 from the filter drops the event: the caller still gets 0, but the uevent hook is
// not called and no sequence number is used.
int filter_none(kset *, kobject *) { return 0; }

class KobjectTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		events.clear();
	}
};

TEST_F(KobjectTest, SlashInNameBecomesBangAndPathJoinsAncestors)
{
	thing a{}, b{};
	ASSERT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, nullptr, "a"), 0);
	ASSERT_EQ(kobject_init_and_add(&b.kobj, &thing_ktype, &a.kobj, "x/%s", "y"), 0);
	EXPECT_STREQ(kobject_name(&b.kobj), "x!y");
	char *path = kobject_get_path(&b.kobj, GFP_KERNEL);
	ASSERT_NE(path, nullptr);
	EXPECT_STREQ(path, "/a/x!y");
	kfree(path);
	EXPECT_EQ(host_sysfs_dirs(), 2);

	// The child holds its parent: the parent's own put does not release it.
	kobject_put(&a.kobj);
	EXPECT_EQ(a.released, 0);
	// This put is the last for both objects: releasing b gives up its hold on a, whose own
	// reference went earlier, so a is released as well.
	kobject_put(&b.kobj);
	EXPECT_EQ(b.released, 1);
	EXPECT_EQ(a.released, 1);
	EXPECT_EQ(host_sysfs_dirs(), 0);
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(KobjectTest, KsetMembershipAndFind)
{
	kset *set = kset_create_and_add("devices", nullptr, nullptr);
	ASSERT_NE(set, nullptr);
	thing t{};
	kobject_init(&t.kobj, &thing_ktype);
	// The kset has to be set before the add, which reads it to join the set and, with no parent
	// given, takes the set's own kobject as parent.
	t.kobj.kset = set;
	ASSERT_EQ(kobject_add(&t.kobj, nullptr, "x"), 0);
	EXPECT_EQ(t.kobj.parent, &set->kobj);

	kobject *found = kset_find_obj(set, "x");
	EXPECT_EQ(found, &t.kobj);
	// The lookup returned a reference of its own. If it were kept, the final put below would not
	// release t.
	kobject_put(found);
	EXPECT_EQ(kset_find_obj(set, "y"), nullptr);

	kobject_del(&t.kobj);
	EXPECT_EQ(t.kobj.parent, nullptr);
	EXPECT_EQ(kset_find_obj(set, "x"), nullptr);
	kobject_put(&t.kobj);
	EXPECT_EQ(t.released, 1);
	kset_unregister(set);
	EXPECT_EQ(host_sysfs_dirs(), 0);
}

TEST_F(KobjectTest, FailedAddUndoesParentAndKset)
{
	kset *set = kset_create_and_add("bus", nullptr, nullptr);
	ASSERT_NE(set, nullptr);
	thing t{};
	kobject_init(&t.kobj, &thing_ktype);
	t.kobj.kset = set;
	host_sysfs_fail_dir("dup", -EEXIST);
	EXPECT_EQ(kobject_add(&t.kobj, nullptr, "dup"), -EEXIST);
	EXPECT_EQ(t.kobj.parent, nullptr);
	EXPECT_FALSE(t.kobj.state_in_sysfs);
	EXPECT_EQ(kset_find_obj(set, "dup"), nullptr);
	EXPECT_NE(host_log().find("kobject_add_internal failed for dup with -EEXIST, don't try to "
				  "register things with the same name in the same directory."),
		  std::string::npos);
	kobject_put(&t.kobj);
	EXPECT_EQ(t.released, 1);
	// Only the kset's own reference is left: one put frees it.
	EXPECT_EQ(refs(set->kobj.kref), 1);
	kset_unregister(set);
}

TEST_F(KobjectTest, MisuseIsReported)
{
	thing t{};
	EXPECT_EQ(kobject_add(&t.kobj, nullptr, "early"), -EINVAL);
	EXPECT_NE(host_log().find("tried to add an uninitialized object"), std::string::npos);

	kobject_init(&t.kobj, &thing_ktype);
	EXPECT_EQ(kobject_add(&t.kobj, nullptr, "%s", ""), -EINVAL);
	EXPECT_EQ(host_warnings(), 1);

	kobject_init(&t.kobj, &thing_ktype);
	EXPECT_NE(host_log().find("tried to init an initialized object"), std::string::npos);

	// The refused call leaves the ktype from the earlier init in place, so the put that follows
	// still reaches thing_release.
	kobject_init(&t.kobj, nullptr);
	EXPECT_NE(host_log().find("must have a ktype to be initialized properly!"), std::string::npos);
	kobject_put(&t.kobj);
	EXPECT_EQ(t.released, 1);

	EXPECT_EQ(kobject_add(nullptr, nullptr, "x"), -EINVAL);
	kobject_put(nullptr);
	EXPECT_EQ(kobject_get(nullptr), nullptr);
}

TEST_F(KobjectTest, RenameNeedsParentAndReplacesName)
{
	kobject *parent = kobject_create_and_add("p", nullptr);
	ASSERT_NE(parent, nullptr);
	kobject *child = kobject_create_and_add("old", parent);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(kobject_rename(parent, "q"), -EINVAL);
	EXPECT_EQ(kobject_rename(child, "new"), 0);
	EXPECT_STREQ(kobject_name(child), "new");

	kobject *other = kobject_create_and_add("other", nullptr);
	ASSERT_NE(other, nullptr);
	// The move shifts the child's hold from one parent to the other: parent falls from 2 to 1 and
	// other rises from 1 to 2.
	EXPECT_EQ(kobject_move(child, other), 0);
	EXPECT_EQ(child->parent, other);
	EXPECT_EQ(refs(parent->kref), 1);
	EXPECT_EQ(refs(other->kref), 2);
	kobject_put(child);
	kobject_put(other);
	kobject_put(parent);
	EXPECT_EQ(host_sysfs_dirs(), 0);
}

const kset_uevent_ops record_ops = {.filter = nullptr, .name = nullptr, .uevent = record_uevent};
const kset_uevent_ops filter_ops = {.filter = filter_none, .name = nullptr, .uevent = record_uevent};

TEST_F(KobjectTest, UeventEnvironmentAndRemoveBeforeRelease)
{
	kset *set = kset_create_and_add("foo", &record_ops, nullptr);
	ASSERT_NE(set, nullptr);
	kobject *devices = kobject_create_and_add("devices", nullptr);
	ASSERT_NE(devices, nullptr);
	thing t{};
	kobject_init(&t.kobj, &thing_ktype);
	t.kobj.kset = set;
	// The explicit parent wins over the kset: the path is /devices/x, not /foo/x, while SUBSYSTEM
	// still takes the set's name foo.
	ASSERT_EQ(kobject_add(&t.kobj, devices, "x"), 0);
	events.clear();
	u64 seq = uevent_seqnum;
	EXPECT_EQ(kobject_uevent(&t.kobj, KOBJ_ADD), 0);
	EXPECT_EQ(uevent_seqnum, seq + 1);
	// The add was announced and no remove was sent, so the last put sends the remove itself before
	// release. That event takes the second sequence number.
	kobject_put(&t.kobj);
	ASSERT_EQ(events.size(), 3u);
	EXPECT_EQ(events[0], "ACTION=add;DEVPATH=/devices/x;SUBSYSTEM=foo;");
	EXPECT_EQ(events[1], "ACTION=remove;DEVPATH=/devices/x;SUBSYSTEM=foo;");
	EXPECT_EQ(events[2], "release x");
	EXPECT_EQ(uevent_seqnum, seq + 2);
	kobject_put(devices);
	kset_unregister(set);
}

TEST_F(KobjectTest, UeventWithoutKsetSuppressedOrFiltered)
{
	kobject *lone = kobject_create_and_add("lone", nullptr);
	ASSERT_NE(lone, nullptr);
	EXPECT_EQ(kobject_uevent(lone, KOBJ_CHANGE), -EINVAL);

	kset *set = kset_create_and_add("quiet", &filter_ops, nullptr);
	ASSERT_NE(set, nullptr);
	kobject *child = kobject_create();
	ASSERT_NE(child, nullptr);
	child->kset = set;
	ASSERT_EQ(kobject_add(child, nullptr, "c"), 0);
	u64 seq = uevent_seqnum;
	events.clear();
	EXPECT_EQ(kobject_uevent(child, KOBJ_CHANGE), 0);  // filtered
	child->uevent_suppress = 1;
	EXPECT_EQ(kobject_uevent(child, KOBJ_CHANGE), 0);
	EXPECT_EQ(uevent_seqnum, seq);
	EXPECT_TRUE(events.empty());
	kobject_put(child);
	kobject_put(lone);
	kset_unregister(set);
}

TEST_F(KobjectTest, UeventVariableLimits)
{
	auto *env = (kobj_uevent_env *)kzalloc(sizeof(kobj_uevent_env), GFP_KERNEL);
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		ASSERT_EQ(add_uevent_var(env, "K%d=v", i), 0);
	EXPECT_EQ(add_uevent_var(env, "ONE=more"), -ENOMEM);
	EXPECT_STREQ(env->envp[31], "K31=v");

	*env = {};
	std::string big(UEVENT_BUFFER_SIZE, 'a');
	EXPECT_EQ(add_uevent_var(env, "%s", big.c_str()), -ENOMEM);  // needs the terminator too
	big.pop_back();
	EXPECT_EQ(add_uevent_var(env, "%s", big.c_str()), 0);
	EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE);
	// The two warnings come from the two refusals: one for a 33rd variable, one for a string that
	// filled the buffer without room for its terminator.
	EXPECT_EQ(host_warnings(), 2);
	kfree(env);
}

TEST_F(KobjectTest, ActionNames)
{
	// One trailing newline or terminator is left out of the comparison, so "add" matches with a
	// count of 4. What remains must match in full: chang and changes both fail.
	struct {
		const char *text;
		size_t count;
		int result;
		kobject_action type;
	} cases[] = {
		{"change\n", 7, 0, KOBJ_CHANGE},
		{"offline", 7, 0, KOBJ_OFFLINE},
		{"add", 4, 0, KOBJ_ADD},
		{"chang", 5, -EINVAL, KOBJ_MAX},
		{"", 0, -EINVAL, KOBJ_MAX},
		{"\n", 1, -EINVAL, KOBJ_MAX},
		{"changes", 7, -EINVAL, KOBJ_MAX},
	};
	for (auto &c : cases) {
		kobject_action type = KOBJ_MAX;
		EXPECT_EQ(kobject_action_type(c.text, c.count, &type), c.result) << c.text;
		EXPECT_EQ(type, c.type) << c.text;
	}
}

struct item {
	klist_node node;
	int puts;
};

void item_put(klist_node *n) { container_of(n, item, node)->puts++; }

TEST_F(KobjectTest, KlistNodeDeletedUnderIteratorIsSkippedThenFreed)
{
	klist list;
	klist_init(&list, nullptr, item_put);
	item items[3] = {};
	for (auto &it : items)
		klist_add_tail(&it.node, &list);

	klist_iter holder;
	klist_iter_init(&list, &holder);
	ASSERT_EQ(klist_next(&holder), &items[0].node);
	ASSERT_EQ(klist_next(&holder), &items[1].node);

	// Deleting drops the list's reference, but the holder stands on this node and has its own.
	// Other iterators pass it by from now on; the put hook runs once the holder steps off.
	klist_del(&items[1].node);
	EXPECT_EQ(items[1].puts, 0);  // the holder keeps it linked
	EXPECT_TRUE(klist_node_attached(&items[1].node));

	klist_iter other;
	klist_iter_init(&list, &other);
	EXPECT_EQ(klist_next(&other), &items[0].node);
	EXPECT_EQ(klist_next(&other), &items[2].node);
	EXPECT_EQ(klist_next(&other), nullptr);
	klist_iter_exit(&other);

	EXPECT_EQ(klist_next(&holder), &items[2].node);
	EXPECT_EQ(items[1].puts, 1);
	EXPECT_FALSE(klist_node_attached(&items[1].node));
	klist_iter_exit(&holder);

	// klist_remove waits until the node is really gone, so no iterator may stand on it here: other
	// has ended, and holder has moved on and ended.
	klist_remove(&items[0].node);
	EXPECT_EQ(items[0].puts, 1);
	EXPECT_FALSE(klist_node_attached(&items[0].node));

	klist_iter again;
	klist_iter_init(&list, &again);
	EXPECT_EQ(klist_next(&again), &items[2].node);
	EXPECT_EQ(klist_next(&again), nullptr);
	klist_iter_exit(&again);
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(KobjectTest, KlistAddBeforeAndAfter)
{
	klist list;
	klist_init(&list, nullptr, nullptr);
	item a{}, b{}, c{}, d{};
	// The list grows as b, then a b, then a b d, then a b c d.
	klist_add_head(&b.node, &list);
	klist_add_before(&a.node, &b.node);
	klist_add_after(&d.node, &b.node);
	klist_add_before(&c.node, &d.node);
	klist_iter it;
	klist_iter_init(&list, &it);
	for (item *want : {&a, &b, &c, &d})
		EXPECT_EQ(klist_next(&it), &want->node);
	EXPECT_EQ(klist_next(&it), nullptr);
	klist_iter_exit(&it);
}

}  // namespace
