// Scheduler benchmark of the test image, run by the init thread once every initcall has run
// ("selftest=schedbench"): the round trip of a context switch between two kernel threads, and
// the cost of one schedule() call with 1, 10, 100 and 1000 runnable threads, in TSC cycles.
#include <quorv/completion.h>
#include <quorv/delay.h>
#include <quorv/jiffies.h>
#include <quorv/kthread.h>
#include <quorv/math64.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/ve.h>

namespace {

constexpr int PING_ROUNDS = 2000;
constexpr int PING_WARMUP = 100;
constexpr int MAX_RUNNABLE = 1000;
constexpr int SCHEDULE_CALLS = 100;
constexpr unsigned long STUCK_JIFFIES = 60 * HZ;

u64 read_cycles(void) { return __builtin_ia32_rdtsc(); }

// Holds a reference on each created thread, so that it can be stopped after it has ended.
task_struct *spawn(int (*fn)(void *), void *data, const char *name, int index)
{
	task_struct *t = kthread_create_ve(&ve0, fn, data, "%s%d", name, index);
	if (IS_ERR(t)) {
		printk(KERN_ERR "schedbench: cannot create a thread: %ld\n", PTR_ERR(t));
		return nullptr;
	}
	get_task_struct(t);
	return t;
}

void reap(task_struct *t)
{
	kthread_stop(t);
	put_task_struct(t);
}

// Two threads hand a turn back and forth; each sleeps until the turn is its own.
task_struct *pair[2];
long turn;
u64 ping_cycles;
completion ping_done[2];

int ping(void *data)
{
	long me = (long)data;
	u64 start = 0;
	for (int i = 0; i < PING_ROUNDS; i++) {
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (READ_ONCE(turn) == me)
				break;
			schedule();
		}
		__set_current_state(TASK_RUNNING);
		if (me == 0 && i == PING_WARMUP)
			start = read_cycles();
		if (me == 0 && i == PING_ROUNDS - 1)
			ping_cycles = read_cycles() - start;
		WRITE_ONCE(turn, !me);
		wake_up_process(pair[!me]);
	}
	complete(&ping_done[me]);
	return 0;
}

void bench_context_switch(void)
{
	turn = 0;
	ping_cycles = 0;
	for (long i = 0; i < 2; i++) {
		init_completion(&ping_done[i]);
		pair[i] = spawn(ping, (void *)i, "ping", (int)i);
	}
	if (!pair[0] || !pair[1]) {
		for (task_struct *t : pair)
			if (t)
				reap(t);
		return;
	}
	wake_up_process(pair[0]);
	wake_up_process(pair[1]);
	for (int i = 0; i < 2; i++) {
		if (!wait_for_completion_timeout(&ping_done[i], STUCK_JIFFIES)) {
			printk(KERN_ERR "schedbench: the ping-pong threads are stuck\n");
			return;
		}
	}
	reap(pair[0]);
	reap(pair[1]);
	printk(KERN_INFO "schedbench: context switch round trip: %llu cycles\n",
	       (unsigned long long)div_u64(ping_cycles, PING_ROUNDS - 1 - PING_WARMUP));
}

// Every thread waits for the start, then calls schedule() while staying runnable.
task_struct *runners[MAX_RUNNABLE];
completion runners_go, runners_done;
int runners_ready, runners_left;

int runner(void *)
{
	__atomic_add_fetch(&runners_ready, 1, __ATOMIC_SEQ_CST);
	wait_for_completion(&runners_go);
	for (int i = 0; i < SCHEDULE_CALLS; i++)
		schedule();
	if (!__atomic_sub_fetch(&runners_left, 1, __ATOMIC_SEQ_CST))
		complete(&runners_done);
	return 0;
}

bool bench_schedule(int runnable)
{
	int made = 0;
	runners_ready = 0;
	runners_left = runnable;
	init_completion(&runners_go);
	init_completion(&runners_done);
	for (; made < runnable; made++) {
		runners[made] = spawn(runner, nullptr, "runner", made);
		if (!runners[made])
			break;
		wake_up_process(runners[made]);
	}
	bool ok = made == runnable;
	for (unsigned long i = 0; ok && READ_ONCE(runners_ready) < runnable && i < STUCK_JIFFIES; i++)
		msleep(1);
	ok = ok && READ_ONCE(runners_ready) == runnable;
	if (!ok) {
		// Let what was made run to its end.
		WRITE_ONCE(runners_left, made);
		complete_all(&runners_go);
		if (made && !wait_for_completion_timeout(&runners_done, STUCK_JIFFIES))
			return false;
		for (int i = 0; i < made; i++)
			reap(runners[i]);
		printk(KERN_ERR "schedbench: only %d of %d threads started\n", made, runnable);
		return false;
	}
	u64 start = read_cycles();
	complete_all(&runners_go);
	if (!wait_for_completion_timeout(&runners_done, STUCK_JIFFIES)) {
		printk(KERN_ERR "schedbench: the threads calling schedule() are stuck\n");
		return false;
	}
	u64 cycles = read_cycles() - start;
	for (int i = 0; i < runnable; i++)
		reap(runners[i]);
	printk(KERN_INFO "schedbench: schedule() with %d runnable threads: %llu cycles\n", runnable,
	       (unsigned long long)div_u64(cycles, (u32)runnable * SCHEDULE_CALLS));
	return true;
}

void sched_bench(void)
{
	bench_context_switch();
	static constexpr int runnable[] = {1, 10, 100, MAX_RUNNABLE};
	for (int n : runnable)
		if (!bench_schedule(n))
			break;
	printk(KERN_INFO "schedbench: done\n");
}

}  // namespace

LATE_BOOT_SELFTEST("schedbench", sched_bench);
