// The scheduler's per-container records on one host CPU: the used time and the stamps kept at
// each switch, the wake-up latency records, the idle and I/O-wait stretches of a container, its
// uninterruptible count, and the averaged uninterruptible count of the host.
#include <cstring>

#include <gtest/gtest.h>

#include "../../../kernel/sched_group.h"
#include "../../../kernel/sched_internal.h"
#include "sched_current_host.h"

#include <asm/thread_info.h>
#include <quorv/jiffies.h>
#include <quorv/kernel_stat.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

namespace {

struct test_task {
	task_struct task;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};

class VeSched : public ::testing::Test {
protected:
	test_task tasks[3];
	ve_struct other{};
	ve_cpu_stats other_stats[NR_CPUS]{};
	kstat_lat_pcpu_snap_struct other_lat[NR_CPUS]{};
	kstat_lat_pcpu_snap_struct *saved_glob_lat;

	void SetUp() override
	{
		host_set_current(&init_task);
		std::memset(static_cast<void *>(cpu_rq(0)), 0, sizeof(rq));
		std::memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));
		std::memset(static_cast<void *>(tasks), 0, sizeof(tasks));
		set_cpu_possible(0, true);
		set_cpu_present(0, true);
		set_cpu_online(0, true);
		set_cpu_active(0, true);
		update_sysctl();
		std::memset(static_cast<void *>(&init_task.se), 0, sizeof(init_task.se));
		init_task.state = TASK_RUNNING;
		init_task.policy = SCHED_NORMAL;
		init_task.prio = init_task.static_prio = init_task.normal_prio = DEFAULT_PRIO;
		init_task.ve_task_info.owner_env = init_task.ve_task_info.exec_env = &ve0;
		init_task.ve_task_info.sched_time = init_task.ve_task_info.wakeup_stamp = init_task.ve_task_info.sleep_stamp = 0;
		task_thread_info(&init_task)->flags = 0;
		task_thread_info(&init_task)->preempt_count = 0;
		task_thread_info(&init_task)->cpu = 0;
		std::memset(static_cast<void *>(&ve0.cpu_stats[0]), 0, sizeof(ve_cpu_stats));
		std::memset(static_cast<void *>(&ve0.sched_lat_ve.cur[0]), 0, sizeof(kstat_lat_pcpu_snap_struct));
		saved_glob_lat = kstat_glob.sched_lat.cur;
		std::memset(static_cast<void *>(&saved_glob_lat[0]), 0, sizeof(kstat_lat_pcpu_snap_struct));
		std::memset(kstat_glob.nr_unint_avg, 0, sizeof(kstat_glob.nr_unint_avg));
		other.veid = 101;
		other.cpu_stats = other_stats;
		other.sched_lat_ve.cur = other_lat;

		sched_init();
		init_idle_bootup_task(&init_task);
	}

	task_struct *fork_task(int i, ve_struct *ve = &ve0)
	{
		test_task *t = &tasks[i];
		std::memcpy(static_cast<void *>(&t->task), current, sizeof(task_struct));
		t->task.stack = t->stack;
		auto *ti = reinterpret_cast<thread_info *>(t->stack);
		*ti = *task_thread_info(current);
		ti->task = &t->task;
		ti->flags = 0;
		ti->preempt_count = 0;
		t->task.pid = 100 + i;
		t->task.ve_task_info.owner_env = t->task.ve_task_info.exec_env = ve;
		t->task.ve_task_info.sched_time = t->task.ve_task_info.wakeup_stamp = t->task.ve_task_info.sleep_stamp = t->task.ve_task_info.sleep_time = 0;
		set_load_weight(&t->task);
		sched_fork(&t->task, 0);
		wake_up_new_task(&t->task, 0);
		return &t->task;
	}

	kstat_lat_pcpu_snap_struct *host_lat() { return &kstat_glob.sched_lat.cur[0]; }
};

TEST_F(VeSched, SwitchRecordsLatencyUsedTimeAndStamps)
{
	task_struct *a = fork_task(0, &other);
	u64 woken = a->ve_task_info.wakeup_stamp;
	EXPECT_NE(woken, 0u);  // activation stamps the wait for a CPU

	schedule();
	ASSERT_EQ(current, a);
	EXPECT_EQ(a->ve_task_info.wakeup_stamp, 0u);
	EXPECT_GT(a->ve_task_info.sched_time, woken);
	// The latency went to the host's record and to the container a executes in.
	EXPECT_EQ(host_lat()->count, 1u);
	EXPECT_EQ(host_lat()->totlat, a->ve_task_info.sched_time - woken);
	EXPECT_EQ(host_lat()->maxlat, host_lat()->totlat);
	EXPECT_EQ(other_lat[0].count, 1u);
	EXPECT_EQ(other_lat[0].totlat, host_lat()->totlat);
	EXPECT_EQ(ve0.sched_lat_ve.cur[0].count, 0u);
	EXPECT_EQ(host_lat()->lock % 2, 0u);

	// A second task wakes; a is preempted while still runnable.
	task_struct *b = fork_task(1);
	u64 ran_from = a->ve_task_info.sched_time;
	set_tsk_need_resched(a);
	schedule();
	task_struct *next = current;
	if (next == b) {
		EXPECT_NE(a->ve_task_info.wakeup_stamp, 0u);  // waits for a CPU again
		EXPECT_EQ(a->ve_task_info.sleep_stamp, b->ve_task_info.sched_time);
		EXPECT_EQ(other_stats[0].used_time, b->ve_task_info.sched_time - ran_from);
		EXPECT_EQ(host_lat()->count, 2u);
		EXPECT_EQ(ve0.sched_lat_ve.cur[0].count, 1u);
	} else {
		// Kept the CPU: its used time is still charged on the pass.
		EXPECT_EQ(next, a);
		EXPECT_GT(other_stats[0].used_time, 0u);
		EXPECT_GT(a->ve_task_info.sched_time, ran_from);
	}
}

TEST_F(VeSched, IdleStretchOfAContainerCountsAsIdleOrIoWait)
{
	task_struct *a = fork_task(0, &other);
	EXPECT_EQ(nr_running_ve(&other), 1u);
	EXPECT_EQ(other_stats[0].strt_idle_time, 0u);
	schedule();
	ASSERT_EQ(current, a);

	// a sleeps: the container's stretch opens, and the reader includes it.
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
	ASSERT_EQ(current, &init_task);
	EXPECT_EQ(nr_running_ve(&other), 0u);
	EXPECT_EQ(nr_uninterruptible_ve(&other), 1u);
	u64 start = other_stats[0].strt_idle_time;
	ASSERT_NE(start, 0u);
	u64 idle1 = ve_sched_get_idle_time(&other, 0);
	u64 idle2 = ve_sched_get_idle_time(&other, 0);
	EXPECT_GT(idle1, 0u);
	EXPECT_GT(idle2, idle1);
	EXPECT_EQ(ve_sched_get_iowait_time(&other, 0), 0u);

	// While one of its tasks waits for I/O the open stretch is I/O-wait time instead.
	other_stats[0].nr_iowait = 1;
	EXPECT_EQ(ve_sched_get_idle_time(&other, 0), 0u);
	EXPECT_GT(ve_sched_get_iowait_time(&other, 0), 0u);
	other_stats[0].nr_iowait = 0;

	ASSERT_EQ(wake_up_process(a), 1);
	EXPECT_EQ(nr_uninterruptible_ve(&other), 0u);
	EXPECT_EQ(nr_running_ve(&other), 1u);
	EXPECT_EQ(other_stats[0].strt_idle_time, 0u);
	EXPECT_GT(other_stats[0].idle_time, 0u);
	EXPECT_EQ(other_stats[0].iowait_time, 0u);
	EXPECT_GT(a->ve_task_info.sleep_time, 0u);
	EXPECT_EQ(other_stats[0].stat_lock % 2, 0u);
}

TEST_F(VeSched, LoadAveragesMoveOnlyPastTheFoldPoint)
{
	task_struct *a = fork_task(0, &other);
	schedule();
	ASSERT_EQ(current, a);
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
	ASSERT_EQ(nr_uninterruptible(), 1u);

	write_lock(&ve_list_lock);
	list_add_tail(&other.ve_list, &ve_list_head);
	write_unlock(&ve_list_lock);

	__atomic_store_n(&calc_load_tasks.counter, 1, __ATOMIC_SEQ_CST);
	unsigned long saved_update = calc_load_update;
	calc_load_update = jiffies - 10 + 1;  // one tick short
	calc_global_load();
	EXPECT_EQ(kstat_glob.nr_unint_avg[0], 0u);
	EXPECT_EQ(other.avenrun[0], 0u);

	calc_load_update = jiffies - 10;
	calc_global_load();
	// One task: 2048 * (2048 - e) >> 11 for each of the three factors.
	unsigned long expect[3] = {2048 - 1884, 2048 - 2014, 2048 - 2037};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(kstat_glob.nr_unint_avg[i], expect[i]) << i;
		EXPECT_EQ(other.avenrun[i], expect[i]) << i;  // its sleeper counts as load
	}
	EXPECT_EQ(calc_load_update, jiffies - 10 + LOAD_FREQ);

	write_lock(&ve_list_lock);
	list_del(&other.ve_list);
	write_unlock(&ve_list_lock);
	calc_load_update = saved_update;
	__atomic_store_n(&calc_load_tasks.counter, 0, __ATOMIC_SEQ_CST);
	wake_up_process(a);
}

}  // namespace
