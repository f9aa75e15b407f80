// Containers: the host container and its boot tasks, the start and stop hook chain, the last
// release and the clean-up queue; the light control groups of containers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock_host.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "module_host.h"

#include <quorv/capability.h>
#include <quorv/cgroup.h>
#include <quorv/err.h>
#include <quorv/idr.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

namespace {

std::vector<std::string> calls;

// The chain links the hooks through the list node inside this record, so a registered one must not
// move. They are therefore allocated singly, and the vector holds pointers that survive its
// growth.
struct TestHook {
	ve_hook hook;
	std::string name;
};
// In the order of the add calls, which is not the order of the chain.
std::vector<TestHook *> hooks;

int hook_init(ve_struct *) { return 0; }

class VeHookTest : public ::testing::Test {
protected:
	void TearDown() override
	{
		for (TestHook *t : hooks) {
			// Unregister before the delete, or the chain would keep a link into freed memory.
			ve_hook_unregister(&t->hook);
			delete t;
		}
		hooks.clear();
		calls.clear();
		host_module_set_going(nullptr);
	}
	TestHook *add(const char *name, int prio, int (*init)(ve_struct *), void (*fini)(ve_struct *),
		      module *owner = nullptr)
	{
		auto *t = new TestHook{};
		t->name = name;
		t->hook.init = init;
		t->hook.fini = fini;
		t->hook.priority = prio;
		t->hook.owner = owner;
		hooks.push_back(t);
		// Registration comes last because the hook's place in the chain follows from the priority
		// set above.
		ve_hook_register(VE_SS_CHAIN, &t->hook);
		return t;
	}
};

// The test container: every hook call gets it; the hooks tell each other apart by a counter
// of calls that the chain order makes predictable.
ve_struct test_ve;
// Points at a vector local to the running test, so a test sets it and zeroes the counters before
// it walks the chain.
std::vector<std::string> *order_names;
size_t init_calls, fini_calls;

// A hook receives just the container, so it takes its name from the expected order by call number.
// That list needs an entry for each init that will run, and the name "fail" makes the call return
// an error.
int named_init(ve_struct *ve)
{
	EXPECT_EQ(ve, &test_ve);
	std::string n = (*order_names)[init_calls++];
	calls.push_back("init " + n);
	if (n == "fail")
		return -ENOMEM;
	return 0;
}

void named_fini(ve_struct *ve)
{
	EXPECT_EQ(ve, &test_ve);
	calls.push_back("fini");
	fini_calls++;
}

TEST_F(VeHookTest, ChainRunsInAscendingPriorityAndStopsInReverse)
{
	// Added as 5, 1, 5 and the largest int, so hooks[1] comes first in the chain, then hooks[0],
	// hooks[2] and hooks[3]. The links are checked directly because the names handed out by
	// named_init follow this list, not the hook that was called.
	std::vector<std::string> order = {"p1", "p5a", "p5b", "pmax"};
	order_names = &order;
	init_calls = fini_calls = 0;
	add("p5a", 5, named_init, named_fini);
	add("p1", 1, named_init, named_fini);
	add("p5b", 5, named_init, named_fini);
	add("pmax", 0x7fffffff, named_init, named_fini);

	// The hooks' own records tell the order apart: the chain holds them by priority, equal
	// priorities in registration order.
	EXPECT_EQ(hooks[1]->hook.list.next, &hooks[0]->hook.list);
	EXPECT_EQ(hooks[0]->hook.list.next, &hooks[2]->hook.list);
	EXPECT_EQ(hooks[2]->hook.list.next, &hooks[3]->hook.list);

	EXPECT_EQ(ve_hook_iterate_init(VE_SS_CHAIN, &test_ve), 0);
	EXPECT_EQ(init_calls, 4u);
	ve_hook_iterate_fini(VE_SS_CHAIN, &test_ve);
	EXPECT_EQ(fini_calls, 4u);
}

TEST_F(VeHookTest, FailingHookUndoesTheOnesBeforeIt)
{
	std::vector<std::string> order = {"first", "fail", "third"};
	order_names = &order;
	init_calls = fini_calls = 0;
	add("first", 1, named_init, named_fini);
	add("fail", 2, named_init, named_fini);
	add("third", 3, named_init, named_fini);
	EXPECT_EQ(ve_hook_iterate_init(VE_SS_CHAIN, &test_ve), -ENOMEM);
	// One fini for the one hook that had succeeded: the failing hook is not undone itself, and the
	// third is not started.
	EXPECT_EQ(calls, (std::vector<std::string>{"init first", "init fail", "fini"}));
	EXPECT_EQ(host_module_refs, 0);
}

TEST_F(VeHookTest, HookOfAModuleBeingUnloadedIsSkipped)
{
	// Static, because the registered hook still points at its owner after the test body has
	// returned, until TearDown unregisters it.
	static module going{};
	// The skipped hook b has no entry here, since it uses up no call number. The fini walk has to
	// leave it out too, hence two calls in both directions.
	std::vector<std::string> order = {"a", "c"};
	order_names = &order;
	init_calls = fini_calls = 0;
	add("a", 1, named_init, named_fini);
	add("b", 2, named_init, named_fini, &going);
	add("c", 3, named_init, named_fini);
	host_module_set_going(&going);
	EXPECT_EQ(ve_hook_iterate_init(VE_SS_CHAIN, &test_ve), 0);
	EXPECT_EQ(init_calls, 2u);
	ve_hook_iterate_fini(VE_SS_CHAIN, &test_ve);
	EXPECT_EQ(fini_calls, 2u);
	EXPECT_EQ(host_module_refs, 0);
}

// A container's record from the kernel's constructor: what every container has before the
// management code starts it.
TEST(VeLife, NewContainerHasItsOwnAreasAndANarrowerBoundingSet)
{
	// The low word lacks just bit 8, CAP_SETPCAP. The other four capabilities refused below are
	// raised in the host's set, so init_ve_struct has to take them away itself.
	ve0.ve_cap_bset = {{0xfffffeff, 0xffffffff}};
	ve_struct ve{};
	ASSERT_EQ(init_ve_struct(&ve, 101), 0);
	EXPECT_EQ(ve.veid, 101u);
	// A new container carries one reference, its creator's, and counts no tasks.
	EXPECT_EQ(ve.counter.counter, 1);
	EXPECT_EQ(ve.pcounter.counter, 0);
	EXPECT_TRUE(list_empty(&ve.vetask_lh));
	EXPECT_EQ(ve.features, ve0.features);
	EXPECT_EQ(ve._randomize_va_space, ve0._randomize_va_space);
	for (int cap : {CAP_SYS_RAWIO, CAP_SYS_TIME, CAP_SYS_MODULE, CAP_SYS_ADMIN, CAP_SETPCAP})
		EXPECT_FALSE(cap_raised(ve.ve_cap_bset, cap)) << cap;
	for (int cap : {CAP_CHOWN, CAP_NET_ADMIN, CAP_SYS_BOOT, 30})
		EXPECT_TRUE(cap_raised(ve.ve_cap_bset, cap)) << cap;
	ASSERT_NE(ve.cpu_stats, nullptr);
	ASSERT_NE(ve.sched_lat_ve.cur, nullptr);
	EXPECT_NE(ve.cpu_stats, ve0.cpu_stats);
	// An empty local /proc tree of its own, and a log ring that starts empty.
	ASSERT_NE(ve.proc_root, nullptr);
	// The root is its own parent, so a walk upwards through the tree ends here.
	EXPECT_EQ(ve.proc_root->parent, ve.proc_root);
	EXPECT_EQ(ve.proc_root->subdir, nullptr);
	ASSERT_NE(ve._log_wait, nullptr);
	EXPECT_EQ(*ve._log_start, 0u);
	EXPECT_EQ(*ve._log_end, 0u);
	EXPECT_EQ(*ve._logged_chars, 0u);
	EXPECT_EQ(ve.log_buf, nullptr);
	fini_ve_struct(&ve);
	EXPECT_EQ(ve.cpu_stats, nullptr);
	EXPECT_EQ(ve.proc_root, nullptr);
	EXPECT_EQ(ve._log_wait, nullptr);
}

// Takes the environment current at the time of the stop hook, not the hook's argument, which would
// not show whether stop_ve had switched to the container.
ve_struct *stopped_as;
void record_stop(ve_struct *) { stopped_as = get_exec_env(); }
int refuse_start(ve_struct *) { return -ENOSPC; }

TEST(VeLife, StartMarksAndStopClears)
{
	ve_struct ve{};
	ASSERT_EQ(init_ve_struct(&ve, 102), 0);
	ve_hook hook{};
	hook.init = hook_init;
	hook.fini = record_stop;
	ve_hook_register(VE_SS_CHAIN, &hook);
	// The start time is split into seconds and nanoseconds: 5 * NSEC_PER_SEC + 7 must come out as
	// 5 and 7.
	host_clock_set(5LL * NSEC_PER_SEC + 7);
	host_set_cycles(0x123456789ULL);
	ASSERT_EQ(start_ve(&ve), 0);
	EXPECT_EQ(ve.is_running, 1);
	EXPECT_EQ(ve.start_timespec.tv_sec, 5);
	EXPECT_EQ(ve.start_timespec.tv_nsec, 7);
	EXPECT_EQ(ve.start_cycles, 0x123456789ULL);
	// The stop hooks run as the container; the reboot mark goes with the life.
	ve.flags |= 1UL << VE_REBOOT;
	stopped_as = nullptr;
	ve_struct *before = get_exec_env();
	stop_ve(&ve);
	EXPECT_EQ(stopped_as, &ve);
	EXPECT_EQ(get_exec_env(), before);
	EXPECT_EQ(ve.is_running, 0);
	EXPECT_EQ(ve.flags, 0u);
	// A start a hook refuses leaves the container stopped with the hook's error.
	hook.init = refuse_start;
	// The chain calls through the registered record, so the changed init takes effect without
	// registering again.
	EXPECT_EQ(start_ve(&ve), -ENOSPC);
	EXPECT_EQ(ve.is_running, 0);
	// The hook is a local variable and must leave the chain before the test returns.
	ve_hook_unregister(&hook);
	fini_ve_struct(&ve);
}

TEST(VeDeathTest, HookOnAnotherChainIsFatal)
{
	ve_hook h{};
	h.init = hook_init;
	EXPECT_DEATH(ve_hook_register(1, &h), "");
}

// The last release of a container.
ve_struct *freed;
void record_free(ve_struct *ve) { freed = ve; }

TEST(VeRelease, LastReferenceFreesThroughTheHook)
{
	ve_struct ve{};
	// With two references the first put leaves 1 and must not call the hook; the second reaches 0
	// and does. The hook just records its argument, as the container is a local variable.
	ve.counter.counter = 2;
	freed = nullptr;
	do_env_free_hook = record_free;
	put_ve(&ve);
	EXPECT_EQ(freed, nullptr);
	put_ve(&ve);
	EXPECT_EQ(freed, &ve);
	do_env_free_hook = nullptr;
}

TEST(VeDeathTest, ReleasingALiveContainerIsFatal)
{
	// Set so that a missing hook cannot be the cause of death. Each container below breaks one
	// condition: the first is running with no tasks, the second is stopped but still counts one.
	do_env_free_hook = record_free;
	ve_struct running{};
	running.is_running = 1;
	EXPECT_DEATH(do_env_free(&running), "");
	ve_struct with_tasks{};
	with_tasks.pcounter.counter = 1;
	EXPECT_DEATH(do_env_free(&with_tasks), "");
	do_env_free_hook = nullptr;
}

TEST(VeCleanup, DyingContainerIsQueuedAndTheThreadWoken)
{
	ve_struct a{}, b{};
	fake_task *t = fake_task_start("ve_cleanup", [] {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	});
	// Wait until the task really sleeps, so that the wake-up meets a sleeper. The join further
	// down then returns once that wake-up has let the task's function finish.
	fake_task_wait_sleeping(t);
	ve_cleanup_thread = fake_task_struct(t);
	ve_cleanup_schedule(&a);
	ve_cleanup_schedule(&b);
	fake_task_join(t);
	EXPECT_EQ(ve_cleanup_list.next, &a.cleanup_list);
	EXPECT_EQ(a.cleanup_list.next, &b.cleanup_list);
	// The queued containers are local variables, so the global list must be emptied before they go
	// out of scope.
	INIT_LIST_HEAD(&ve_cleanup_list);
	ve_cleanup_thread = nullptr;
}

TEST(VeDeathTest, CleanupWithoutItsThreadIsFatal)
{
	ve_struct a{};
	EXPECT_DEATH(ve_cleanup_schedule(&a), "");
}

TEST(Ve0, BootTasksAreBoundButIdleTasksNotCounted)
{
	EXPECT_EQ(ve0.veid, 0u);
	EXPECT_EQ(ve0.features, 0x38u);
	EXPECT_EQ(ve0._randomize_va_space, 2);
	// Other tasks may already be counted in the host container, so the checks are relative to this
	// value.
	int before = ve0.pcounter.counter;
	// Both start with pid 0, which marks an idle task; the worker gets pid 7 before its call and
	// is therefore counted and listed.
	task_struct idle{}, worker{};
	idle.ve_task_info.sleep_time = 5;
	prepare_ve0_process(&idle);
	EXPECT_EQ(idle.ve_task_info.exec_env, &ve0);
	EXPECT_EQ(idle.ve_task_info.owner_env, &ve0);
	EXPECT_EQ(idle.ve_task_info.sleep_time, 0u);
	EXPECT_EQ(ve0.pcounter.counter, before);
	worker.pid = 7;
	prepare_ve0_process(&worker);
	EXPECT_EQ(ve0.pcounter.counter, before + 1);
	EXPECT_EQ(ve0.vetask_lh.next, &worker.ve_task_info.vetask_list);
	list_del(&worker.ve_task_info.vetask_list);
	ve0.pcounter.counter = before;
}

// Light control groups, with three test subsystems in the slots.
struct TestState {
	// The sole member, so a pointer to it is also a pointer to the TestState. The casts in
	// test_destroy and TearDown rely on that.
	cgroup_subsys_state css;
};
// The id of the subsystem whose create fails; -1 matches none, as the ids start at 0.
int create_fail_id = -1;
std::vector<int> destroyed;
int attach_refuse = 0;
std::vector<std::string> attach_log;

cgroup_subsys_state *test_create(cgroup_subsys *ss, cgroup *)
{
	if (ss->subsys_id == create_fail_id)
		return static_cast<cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	return &(new TestState{})->css;
}
void test_destroy(cgroup_subsys *ss, cgroup *cg)
{
	destroyed.push_back(ss->subsys_id);
	delete reinterpret_cast<TestState *>(cg->subsys[ss->subsys_id]);
}
// Subsystem 1 alone can refuse, so subsystem 0 has already agreed by then and the tests can see
// whether it was attached too early.
int test_can_attach(cgroup_subsys *ss, cgroup *, task_struct *, bool)
{
	return ss->subsys_id == 1 ? attach_refuse : 0;
}
void test_attach(cgroup_subsys *ss, cgroup *to, cgroup *from, task_struct *, bool)
{
	// "0:1->2" reads as subsystem 0, from group 1 to group 2.
	attach_log.push_back(std::to_string(ss->subsys_id) + ":" + std::to_string(from->cgroup_lite_id) + "->" +
			     std::to_string(to->cgroup_lite_id));
}

cgroup_subsys test_subsys[CGROUP_SUBSYS_COUNT];
const char *const test_names[] = {"devices", "net_cls", "blkio"};

class CgroupTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { idr_init_cache(); }
	void SetUp() override
	{
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
			test_subsys[i] = cgroup_subsys{};
			test_subsys[i].create = test_create;
			test_subsys[i].destroy = test_destroy;
			test_subsys[i].can_attach = test_can_attach;
			test_subsys[i].attach = test_attach;
			test_subsys[i].subsys_id = i;
			// Subsystem 0 alone asks for state ids, so the css_id, css_depth and css_lookup checks
			// use its state.
			test_subsys[i].use_id = i == 0;
			test_subsys[i].name = test_names[i];
			cgroup_subsys_list[i] = &test_subsys[i];
		}
		// Starting from blank globals gives the host group id 1 and the first container id 2 in
		// each test, whatever ran before.
		init_cgroup = cgroup{};
		init_css_set = css_set{};
		init_css_set.refcount.counter = 1;
		cgroup_init_early();
		cgroup_init();
		create_fail_id = -1;
		attach_refuse = 0;
		destroyed.clear();
		attach_log.clear();
	}
	void TearDown() override
	{
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
			// The host group's states are freed here, before the group is blanked below and the
			// pointers to them are lost.
			delete reinterpret_cast<TestState *>(init_cgroup.subsys[i]);
			cgroup_subsys_list[i] = nullptr;
		}
		init_cgroup = cgroup{};
		init_css_set = css_set{};
		current->cgroups = &init_css_set;
	}
};

TEST_F(CgroupTest, HostGroupAndFirstContainerGroup)
{
	EXPECT_EQ(init_cgroup.cgroup_lite_id, 1);
	EXPECT_EQ(ve0.ve_cgroup, &init_cgroup);
	EXPECT_EQ(current->cgroups, &init_css_set);
	ve_struct ve{};
	ve.veid = 101;
	ASSERT_EQ(init_ve_cgroups(&ve), 0);
	EXPECT_EQ(ve.ve_cgroup->cgroup_lite_id, 2);
	EXPECT_EQ(ve.ve_cgroup->parent, &init_cgroup);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		// The container's set and its group must share one state object, which points back at the
		// group and starts with one reference.
		cgroup_subsys_state *s = ve.ve_css_set->subsys[i];
		EXPECT_EQ(s, ve.ve_cgroup->subsys[i]);
		EXPECT_EQ(s->cgroup, ve.ve_cgroup);
		EXPECT_EQ(s->refcnt.counter, 1);
	}
	cgroup_subsys_state *dev = ve.ve_cgroup->subsys[0];
	EXPECT_EQ(css_id(dev), 2);
	EXPECT_EQ(css_depth(dev), 1);
	EXPECT_EQ(css_depth(init_cgroup.subsys[0]), 0);
	EXPECT_EQ(css_lookup(&test_subsys[0], 2), dev);
	EXPECT_EQ(css_lookup(&test_subsys[0], 9), nullptr);
	char buf[16];
	EXPECT_EQ(cgroup_path(ve.ve_cgroup, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "/2");

	fini_ve_cgroups(&ve);
	EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(ve.ve_cgroup, nullptr);
	// Its id is free again.
	ASSERT_EQ(init_ve_cgroups(&ve), 0);
	EXPECT_EQ(ve.ve_cgroup->cgroup_lite_id, 2);
	fini_ve_cgroups(&ve);
}

TEST_F(CgroupTest, FailedSubsystemLeavesNoStatesBehind)
{
	ve_struct ve{};
	create_fail_id = 2;
	EXPECT_EQ(init_ve_cgroups(&ve), -ENOMEM);
	// Subsystem 2 produced no state, so there is nothing of it to destroy. An ordinary stop
	// destroys in ascending order instead.
	EXPECT_EQ(destroyed, (std::vector<int>{1, 0}));  // undone last first
	EXPECT_EQ(ve.ve_cgroup, nullptr);
	EXPECT_EQ(ve.ve_css_set, nullptr);
	create_fail_id = -1;
	ASSERT_EQ(init_ve_cgroups(&ve), 0);
	EXPECT_EQ(ve.ve_cgroup->cgroup_lite_id, 2);  // the failed attempt gave its id back
	fini_ve_cgroups(&ve);
}

TEST_F(CgroupTest, StillReferencedStateLeaksAtStop)
{
	ve_struct ve{};
	ve.veid = 7;
	ASSERT_EQ(init_ve_cgroups(&ve), 0);
	cgroup_subsys_state *net = ve.ve_cgroup->subsys[1];
	// One reference more than a new state has, as if a user still held it. The stop must then skip
	// its destroy and log the container's id and the subsystem's name.
	net->refcnt.counter = 2;
	fini_ve_cgroups(&ve);
	EXPECT_EQ(destroyed, (std::vector<int>{0, 2}));
	EXPECT_NE(host_log().find("CG: leaking 7/net_cls subsys"), std::string::npos);
	// The skipped destroy leaves this state to the test to free.
	delete reinterpret_cast<TestState *>(net);
}

TEST_F(CgroupTest, MovingATaskAsksEverySubsystem)
{
	ve_struct ve{};
	ASSERT_EQ(init_ve_cgroups(&ve), 0);
	task_struct t{};
	t.cgroups = &init_css_set;
	// The refusal comes from subsystem 1, yet the attach log must stay empty even for subsystem 0:
	// the whole set is asked before anything is attached.
	attach_refuse = -EPERM;
	EXPECT_EQ(cgroup_set_task_css(&t, ve.ve_css_set), -EPERM);
	EXPECT_EQ(t.cgroups, &init_css_set);
	EXPECT_TRUE(attach_log.empty());
	attach_refuse = 0;
	EXPECT_EQ(cgroup_set_task_css(&t, ve.ve_css_set), 0);
	EXPECT_EQ(t.cgroups, ve.ve_css_set);
	EXPECT_EQ(attach_log, (std::vector<std::string>{"0:1->2", "1:1->2", "2:1->2"}));
	attach_log.clear();
	EXPECT_EQ(cgroup_set_task_css(&t, ve.ve_css_set), 0);  // already there
	EXPECT_TRUE(attach_log.empty());

	// A child inherits its parent's set; exit puts the task back in the host's.
	task_struct child{};
	current->cgroups = ve.ve_css_set;
	cgroup_fork(&child);
	EXPECT_EQ(child.cgroups, ve.ve_css_set);
	cgroup_exit(&child, 1);
	EXPECT_EQ(child.cgroups, &init_css_set);
	// The current task must leave the container's set before fini_ve_cgroups tears it down.
	current->cgroups = &init_css_set;
	fini_ve_cgroups(&ve);
}

TEST_F(CgroupTest, StubsOfTheFullFrame)
{
	EXPECT_EQ(cgroupstats_build(nullptr, nullptr), -ENODATA);
	EXPECT_TRUE(cgroup_lock_live_group(&init_cgroup));
	EXPECT_EQ(cgroup_is_removed(&init_cgroup), 0);
	// Used just as two distinct addresses. Adding the same table to a subsystem again is accepted,
	// while a second table for it is fatal.
	static int table_a, table_b;
	EXPECT_EQ(cgroup_add_files(reinterpret_cast<cftype *>(&table_a), &test_subsys[0]), 0);
	EXPECT_EQ(cgroup_add_files(reinterpret_cast<cftype *>(&table_a), &test_subsys[0]), 0);
	EXPECT_DEATH(cgroup_add_files(reinterpret_cast<cftype *>(&table_b), &test_subsys[0]), "");
}

}  // namespace
