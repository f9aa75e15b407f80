// The scheduling calls on the caller (pid 0) over one CPU's real run queues: argument checks,
// privilege and resource-limit rules, the reset-on-fork report, affinity lengths and the
// round-robin interval; and the process-times call.
#include "../sched_rt/sched_rt_fixture.h"
#include "capable_host.h"

#include <quorv/errno.h>
#include <quorv/pid.h>
#include <quorv/resource.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/times.h>
#include <quorv/ve.h>

namespace {

class SchedCalls : public SchedRt {
protected:
	rlimit saved_nice{}, saved_rtprio{};
	// The caller: a forked task that runs (the boot task is this CPU's idle task here).
	task_struct *me = nullptr;

	void SetUp() override
	{
		SchedRt::SetUp();
		me = fork_task(7);
		// A process of its own, sharing the boot task's signal record.
		me->group_leader = me;
		INIT_LIST_HEAD(&me->thread_group);
		schedule();
		ASSERT_EQ(current, me);
		saved_nice = current->signal->rlim[RLIMIT_NICE];
		saved_rtprio = current->signal->rlim[RLIMIT_RTPRIO];
	}
	void TearDown() override
	{
		current->signal->rlim[RLIMIT_NICE] = saved_nice;
		current->signal->rlim[RLIMIT_RTPRIO] = saved_rtprio;
	}
	static void set_limit(int which, unsigned long v) { current->signal->rlim[which] = {v, v}; }
	static long setsched(int policy, int prio)
	{
		sched_param sp = {.sched_priority = prio};
		return sys_sched_setscheduler(0, policy, &sp);
	}
};

// Addresses in the first page stand for user memory that faults.
template <typename T>
T *bad() { return reinterpret_cast<T *>(8); }

TEST_F(SchedCalls, PriorityRangesPerPolicy)
{
	struct {
		int policy;
		long max, min;
	} cases[] = {
		{SCHED_FIFO, 99, 1}, {SCHED_RR, 99, 1},  {SCHED_NORMAL, 0, 0},       {SCHED_BATCH, 0, 0},
		{SCHED_IDLE, 0, 0},  {4, -EINVAL, -EINVAL}, {-1, -EINVAL, -EINVAL}, {6, -EINVAL, -EINVAL},
	};
	for (auto &k : cases) {
		EXPECT_EQ(sys_sched_get_priority_max(k.policy), k.max) << k.policy;
		EXPECT_EQ(sys_sched_get_priority_min(k.policy), k.min) << k.policy;
	}
}

TEST_F(SchedCalls, SetAndGetOnTheCaller)
{
	sched_param sp = {.sched_priority = 1};
	EXPECT_EQ(sys_sched_setscheduler(0, -1, &sp), -EINVAL);
	EXPECT_EQ(sys_sched_setscheduler(-1, SCHED_FIFO, &sp), -EINVAL);
	EXPECT_EQ(sys_sched_setscheduler(0, SCHED_FIFO, nullptr), -EINVAL);
	EXPECT_EQ(sys_sched_setscheduler(0, SCHED_FIFO, bad<sched_param>()), -EFAULT);
	EXPECT_EQ(setsched(SCHED_FIFO, 0), -EINVAL);
	EXPECT_EQ(setsched(SCHED_NORMAL, 1), -EINVAL);
	EXPECT_EQ(setsched(SCHED_FIFO, 100), -EINVAL);

	EXPECT_EQ(setsched(SCHED_FIFO | SCHED_RESET_ON_FORK, 7), 0);
	EXPECT_EQ(sys_sched_getscheduler(0), 0x40000001);
	sched_param got = {.sched_priority = -1};
	EXPECT_EQ(sys_sched_getparam(0, &got), 0);
	EXPECT_EQ(got.sched_priority, 7);
	EXPECT_EQ(sys_sched_getparam(0, nullptr), -EINVAL);
	EXPECT_EQ(sys_sched_getparam(-3, &got), -EINVAL);
	EXPECT_EQ(sys_sched_getparam(0, bad<sched_param>()), -EFAULT);
	EXPECT_EQ(sys_sched_getscheduler(-1), -EINVAL);

	// The parameter call keeps the policy.
	sp.sched_priority = 9;
	EXPECT_EQ(sys_sched_setparam(0, &sp), 0);
	EXPECT_EQ(sys_sched_getscheduler(0), 0x40000001);
	EXPECT_EQ(current->rt_priority, 9u);
	EXPECT_EQ(current->prio, 90);
	sp.sched_priority = 0;
	EXPECT_EQ(sys_sched_setparam(0, &sp), -EINVAL);
	EXPECT_EQ(setsched(SCHED_NORMAL | SCHED_RESET_ON_FORK, 0), 0);
	EXPECT_EQ(sys_sched_getscheduler(0), 0x40000000);
}

TEST_F(SchedCalls, UnprivilegedRealTimeFollowsTheLimit)
{
	host_set_capable(true);
	ASSERT_EQ(setsched(SCHED_FIFO, 5), 0);
	host_set_capable(false);
	set_limit(RLIMIT_RTPRIO, 10);
	EXPECT_EQ(setsched(SCHED_FIFO, 10), 0);
	EXPECT_EQ(setsched(SCHED_FIFO, 11), -EPERM);
	EXPECT_EQ(setsched(SCHED_FIFO, 2), 0);  // lowering is always allowed
	set_limit(RLIMIT_RTPRIO, 0);
	EXPECT_EQ(setsched(SCHED_RR, 1), -EPERM);  // a new real-time policy needs a limit
	EXPECT_EQ(setsched(SCHED_FIFO, 1), 0);
	EXPECT_EQ(setsched(SCHED_NORMAL, 0), 0);
	EXPECT_EQ(setsched(SCHED_IDLE, 0), 0);
	EXPECT_EQ(setsched(SCHED_NORMAL, 0), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(setsched(SCHED_NORMAL, 0), 0);
}

TEST_F(SchedCalls, NiceFollowsTheNiceLimit)
{
	host_set_capable(false);
	ASSERT_EQ(task_nice(current), 0);
	set_limit(RLIMIT_NICE, 20);
	EXPECT_EQ(sys_nice(-1), -EPERM);
	EXPECT_EQ(task_nice(current), 0);
	set_limit(RLIMIT_NICE, 21);
	EXPECT_EQ(sys_nice(-1), 0);
	EXPECT_EQ(task_nice(current), -1);
	// Raising needs nothing; increments and the result are clamped.
	EXPECT_EQ(sys_nice(1000), 0);
	EXPECT_EQ(task_nice(current), 19);
	host_set_capable(true);
	EXPECT_EQ(sys_nice(-1000), 0);
	EXPECT_EQ(task_nice(current), -20);
	EXPECT_EQ(sys_nice(20), 0);
	EXPECT_EQ(task_nice(current), 0);
}

TEST_F(SchedCalls, AffinityLengths)
{
	unsigned long mask[2] = {~0UL, ~0UL};
	EXPECT_EQ(sys_sched_getaffinity(0, 2, mask), -EINVAL);
	EXPECT_EQ(sys_sched_getaffinity(0, 6, mask), -EINVAL);
	EXPECT_EQ(sys_sched_getaffinity(0, 8, mask), 4);
	EXPECT_EQ(mask[0], 1UL);  // the one online CPU
	EXPECT_EQ(mask[1], ~0UL);  // beyond the 4 bytes: untouched
	EXPECT_EQ(sys_sched_getaffinity(0, 4, bad<unsigned long>()), -EFAULT);

	unsigned long one = 1;
	EXPECT_EQ(sys_sched_setaffinity(0, 4, &one), 0);
	EXPECT_EQ(sys_sched_setaffinity(0, 4, bad<unsigned long>()), -EFAULT);
	// Only the first byte is read: CPU 8 is not named, and an empty mask is refused.
	unsigned long high = 0x100;
	EXPECT_EQ(sys_sched_setaffinity(0, 1, &high), -EINVAL);
}

TEST_F(SchedCalls, RoundRobinIntervalPerClass)
{
	timespec t = {-1, -1};
	ASSERT_EQ(setsched(SCHED_RR, 3), 0);
	EXPECT_EQ(sys_sched_rr_get_interval(0, &t), 0);
	EXPECT_EQ(t.tv_sec, 0);
	EXPECT_NEAR(t.tv_nsec, 100000000, 100000);
	ASSERT_EQ(setsched(SCHED_FIFO, 3), 0);
	EXPECT_EQ(sys_sched_rr_get_interval(0, &t), 0);
	EXPECT_EQ(t.tv_sec, 0);
	EXPECT_EQ(t.tv_nsec, 0);
	EXPECT_EQ(sys_sched_rr_get_interval(-1, &t), -EINVAL);
	EXPECT_EQ(sys_sched_rr_get_interval(0, bad<timespec>()), -EFAULT);
}

TEST_F(SchedCalls, UnknownPidsAreNotFound)
{
	sched_param sp = {.sched_priority = 0};
	timespec t;
	unsigned long mask = 1;
	EXPECT_EQ(sys_sched_getscheduler(31000), -ESRCH);
	EXPECT_EQ(sys_sched_getparam(31000, &sp), -ESRCH);
	EXPECT_EQ(sys_sched_setscheduler(31000, SCHED_NORMAL, &sp), -ESRCH);
	EXPECT_EQ(sys_sched_rr_get_interval(31000, &t), -ESRCH);
	EXPECT_EQ(sys_sched_getaffinity(31000, 4, &mask), -ESRCH);
	EXPECT_EQ(sys_sched_setaffinity(31000, 4, &mask), -ESRCH);
}

TEST_F(SchedCalls, TimesReportsTicksOfTheGroupAndItsChildren)
{
	signal_struct *sig = current->signal;
	unsigned long saved_cutime = sig->cutime, saved_cstime = sig->cstime;
	sig->cutime = 250;  // one second in jiffies
	sig->cstime = 25;
	struct tms t;
	memset(&t, 0xff, sizeof(t));
	long now = sys_times(&t);
	EXPECT_GE(now, 0);
	EXPECT_EQ(t.tms_cutime, 100);
	EXPECT_EQ(t.tms_cstime, 10);
	EXPECT_GE(t.tms_utime, 0);
	EXPECT_GE(sys_times(nullptr), now);
	EXPECT_EQ(sys_times(bad<struct tms>()), -EFAULT);
	sig->cutime = saved_cutime;
	sig->cstime = saved_cstime;

	unsigned cpu = 99, node = 99;
	EXPECT_EQ(sys_getcpu(&cpu, &node, nullptr), 0);
	EXPECT_EQ(cpu, 0u);
	EXPECT_EQ(node, 0u);
	EXPECT_EQ(sys_getcpu(nullptr, bad<unsigned>(), nullptr), -EFAULT);
}

TEST_F(SchedCalls, ContainerClockCountsFromItsStart)
{
	timespec before = {4, 999999999};
	timespec after = {10, 0};
	ve_struct *ve = get_exec_env();
	timespec saved = ve->start_timespec;
	ve->start_timespec = {5, 0};
	EXPECT_EQ(ve_relative_clock(&before), 0u);
	EXPECT_EQ(ve_relative_clock(&after), 500u);
	ve->start_timespec = saved;
}

}  // namespace

// Task creation and the pid hash are not linked: the tasks live in the fixture and have no
// numbers, and the task-list lock is ours.
extern "C" {
DEFINE_RWLOCK(tasklist_lock);
void __put_task_struct(task_struct *) {}
void __mmdrop(mm_struct *) {}
task_struct *find_task_by_vpid(pid_t) { return nullptr; }
}
