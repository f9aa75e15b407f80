// The tracepoint registry: probes attached by name reach the points of the image (this test's
// own section) and of listed modules, in order, with the system-call flag switched on every
// thread that runs user code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"
#include "module_host.h"

#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/notifier.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/tracepoint.h>

DECLARE_TRACE(tp_alpha, TP_PROTO(int v), TP_ARGS(v))
DEFINE_TRACE(tp_alpha)
DECLARE_TRACE(tp_beta, TP_PROTO(int v), TP_ARGS(v))
DEFINE_TRACE(tp_beta)
DECLARE_TRACE(sys_enter, TP_PROTO(int v), TP_ARGS(v))
DEFINE_TRACE_FN(sys_enter, syscall_regfunc, syscall_unregfunc)
DECLARE_TRACE(sys_exit, TP_PROTO(int v), TP_ARGS(v))
DEFINE_TRACE_FN(sys_exit, syscall_regfunc, syscall_unregfunc)

namespace {

std::string calls;
void probe_a(int v) { calls += "a" + std::to_string(v); }
void probe_b(int v) { calls += "b" + std::to_string(v); }

class TracepointTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool notifier_ready = false;
		if (!notifier_ready) {
			ASSERT_EQ(init_tracepoints(), 0);
			notifier_ready = true;
		}
	}
	void TearDown() override
	{
		for (const char *n : {"tp_alpha", "tp_beta", "tp_gamma", "sys_enter", "sys_exit"})
			tracepoint_probe_unregister(n, nullptr);
		rcu_barrier();
		calls.clear();
	}
};

TEST_F(TracepointTest, ProbesRunInRegistrationOrder)
{
	trace_tp_alpha(0);
	EXPECT_EQ(__tracepoint_tp_alpha.state, 0);
	EXPECT_EQ(register_trace_tp_alpha(probe_a), 0);
	EXPECT_EQ(register_trace_tp_alpha(probe_b), 0);
	EXPECT_EQ(register_trace_tp_alpha(probe_a), -EEXIST);
	trace_tp_alpha(1);
	trace_tp_beta(9);  // nothing attached there
	EXPECT_EQ(calls, "a1b1");

	// Detaching a probe that is not there changes nothing.
	EXPECT_EQ(unregister_trace_tp_beta(probe_a), -ENOENT);
	EXPECT_EQ(tracepoint_probe_register("tp_beta", (void *)probe_b), 0);
	EXPECT_EQ(unregister_trace_tp_beta(probe_a), 0);
	calls.clear();
	trace_tp_beta(2);
	EXPECT_EQ(calls, "b2");

	EXPECT_EQ(unregister_trace_tp_alpha(probe_a), 0);
	calls.clear();
	trace_tp_alpha(3);
	EXPECT_EQ(calls, "b3");
	EXPECT_EQ(unregister_trace_tp_alpha(probe_b), 0);
	EXPECT_EQ(__tracepoint_tp_alpha.state, 0);
	EXPECT_EQ(__tracepoint_tp_alpha.funcs, nullptr);
	EXPECT_EQ(unregister_trace_tp_alpha(probe_b), -ENOENT);
}

TEST_F(TracepointTest, NoUpdateVariantsWaitForTheUpdate)
{
	tracepoint_probe_update_all();  // nothing pending: nothing happens
	EXPECT_EQ(tracepoint_probe_register_noupdate("tp_alpha", (void *)probe_a), 0);
	EXPECT_EQ(tracepoint_probe_register_noupdate("tp_beta", (void *)probe_b), 0);
	trace_tp_alpha(1);
	EXPECT_EQ(calls, "");
	tracepoint_probe_update_all();
	trace_tp_alpha(1);
	trace_tp_beta(2);
	EXPECT_EQ(calls, "a1b2");
	EXPECT_EQ(tracepoint_probe_unregister_noupdate("tp_alpha", (void *)probe_a), 0);
	EXPECT_EQ(__tracepoint_tp_alpha.state, 1);
	tracepoint_probe_update_all();
	EXPECT_EQ(__tracepoint_tp_alpha.state, 0);
}

// A module's points, as the loader records them.
struct FakeModule {
	module mod{};
	tracepoint points[2] = {{"tp_gamma", 0, nullptr, nullptr, nullptr},
				{"tp_alpha", 0, nullptr, nullptr, nullptr}};
	FakeModule()
	{
		mod.tracepoints = points;
		mod.num_tracepoints = 2;
	}
};

TEST_F(TracepointTest, ModulesGetProbesRegisteredBeforeTheyLoad)
{
	FakeModule fm;
	ASSERT_EQ(tracepoint_probe_register("tp_gamma", (void *)probe_a), 0);
	EXPECT_EQ(fm.points[0].state, 0);
	host_modules.push_back(&fm.mod);
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, &fm.mod);
	EXPECT_EQ(fm.points[0].state, 1);
	EXPECT_EQ(fm.points[1].state, 0);
	// Later registrations reach listed modules too.
	ASSERT_EQ(tracepoint_probe_register("tp_alpha", (void *)probe_b), 0);
	EXPECT_EQ(fm.points[1].state, 1);
	EXPECT_EQ(fm.points[1].funcs[0], (void *)probe_b);

	// The cursor walks the image's points first, then the module's, then stops reset. Of the
	// image's, only this program's own are looked at: the kernel's linked in vary.
	std::vector<std::string> seen;
	tracepoint_iter it;
	tracepoint_iter_reset(&it);
	for (tracepoint_iter_start(&it); tracepoint_iter_valid(&it); tracepoint_iter_next(&it)) {
		std::string name = it.tracepoint->name;
		if (it.module || name.rfind("tp_", 0) == 0 || name.rfind("sys_", 0) == 0)
			seen.push_back(std::string(it.module ? "mod:" : "") + name);
	}
	tracepoint_iter_stop(&it);
	EXPECT_EQ(it.module, nullptr);
	std::vector<std::string> want = {"tp_alpha", "tp_beta", "sys_enter", "sys_exit", "mod:tp_gamma",
					 "mod:tp_alpha"};
	EXPECT_EQ(seen, want);

	host_modules.clear();
	tracepoint_probe_unregister("tp_gamma", nullptr);
	EXPECT_EQ(fm.points[0].state, 1);  // no longer listed: only the going event reaches it
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, &fm.mod);
	EXPECT_EQ(fm.points[0].state, 0);
}

bool syscall_flag(task_struct *t) { return test_bit(THR_SYSCALL_TRACEPOINT, &task_thread_info(t)->flags); }

// A user process of two threads and a kernel thread on the task list.
struct Threads {
	task_struct t[3]{};
	thread_info info[3]{};
	Threads()
	{
		for (int i = 0; i < 3; i++) {
			t[i].stack = &info[i];
			INIT_LIST_HEAD(&t[i].thread_group);
		}
		t[0].mm = t[1].mm = reinterpret_cast<mm_struct *>(&t[0]);
		list_add_tail(&t[1].thread_group, &t[0].thread_group);
		list_add_tail(&t[0].tasks, &init_task.tasks);
		list_add_tail(&t[2].tasks, &init_task.tasks);
	}
	~Threads()
	{
		list_del(&t[0].tasks);
		list_del(&t[2].tasks);
	}
	std::string flags() { return std::string() + "01"[syscall_flag(&t[0])] + "01"[syscall_flag(&t[1])] + "01"[syscall_flag(&t[2])]; }
};

TEST_F(TracepointTest, SystemCallFlagFollowsBothPoints)
{
	Threads th;
	ASSERT_EQ(register_trace_sys_enter(probe_a), 0);
	EXPECT_EQ(th.flags(), "110");  // every thread with user code
	ASSERT_EQ(register_trace_sys_exit(probe_a), 0);
	EXPECT_EQ(sys_tracepoint_refcount, 2);
	ASSERT_EQ(unregister_trace_sys_enter(probe_a), 0);
	EXPECT_EQ(th.flags(), "110");
	// The last one clears it everywhere, kernel threads included.
	set_bit(THR_SYSCALL_TRACEPOINT, &th.info[2].flags);
	ASSERT_EQ(unregister_trace_sys_exit(probe_a), 0);
	EXPECT_EQ(th.flags(), "000");
	EXPECT_EQ(sys_tracepoint_refcount, 0);
}

}  // namespace
