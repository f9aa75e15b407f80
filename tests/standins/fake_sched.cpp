// The fake scheduler: host threads stand in for tasks, for the sleeping paths of the locks
// and wait queues, with the scheduler services those paths call.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "fake_sched.h"
#include "host_kernel.h"

#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/delay.h>
#include <quorv/jiffies.h>
#include <quorv/rcupdate.h>
#include <quorv/smp.h>
#include <quorv/wait.h>
#include <trace/sched.h>

#include "../../kernel/sched_internal.h"

// The tracepoints of the scheduler this replaces: none fires here.
DEFINE_TRACE(sched_switch)
DEFINE_TRACE(sched_wakeup)
DEFINE_TRACE(sched_wakeup_new)
DEFINE_TRACE(sched_wait_task)
DEFINE_TRACE(sched_migrate_task)
DEFINE_TRACE(sched_stat_wait)
DEFINE_TRACE(sched_stat_runtime)
DEFINE_TRACE(sched_stat_sleep)
DEFINE_TRACE(sched_stat_iowait)

struct fake_task {
	task_struct task;
	std::thread thread;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];  // thread_info at its base
	bool joining;
};

namespace {
std::mutex sched_lock;
std::condition_variable sched_cv;
// Each sleeping task with the timeout it sleeps with (MAX_SCHEDULE_TIMEOUT for none).
std::map<task_struct *, long> sleeping;
std::set<task_struct *> signalled;
// Timed sleeps that fake_task_time_out ended; with held timeouts, the only way one ends
// without a wake-up.
std::set<task_struct *> timed_out;
bool timeouts_held;
thread_local task_struct *this_task;
thread_local bool host_need_resched;
std::function<unsigned long(task_struct *, long)> wait_inactive_answer;
constexpr auto ms_per_jiffy = std::chrono::milliseconds(1000 / HZ);
int nohz_balancer = -1;
int idle_kicks[NR_CPUS];
unsigned long iowait_tasks, cpu_load;
u64 cycle_count;
unsigned long long switches;

void fake_sched_reset()
{
	std::lock_guard<std::mutex> g(sched_lock);
	switches = 0;
	nohz_balancer = -1;
	iowait_tasks = cpu_load = 0;
	cycle_count = 0;
	for (int &k : idle_kicks)
		k = 0;
	signalled.clear();
	timed_out.clear();
	timeouts_held = false;
	host_need_resched = false;
	wait_inactive_answer = nullptr;
}
HOST_RESET_HOOK(fake_sched_reset);
}

extern "C" {

task_struct *get_current(void) { return this_task ? this_task : &init_task; }

int wake_up_state(task_struct *p, unsigned int state)
{
	std::lock_guard<std::mutex> g(sched_lock);
	if (!(p->state & state))
		return 0;
	__atomic_store_n(&p->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
	sched_cv.notify_all();
	return 1;
}

int wake_up_process(task_struct *p) { return wake_up_state(p, TASK_NORMAL | __TASK_STOPPED | __TASK_TRACED); }
// The sync hint means nothing to host threads.
int try_to_wake_up(task_struct *p, unsigned int state, int) { return wake_up_state(p, state); }

long schedule_timeout(long timeout)
{
	task_struct *me = current;
	std::unique_lock<std::mutex> g(sched_lock);
	auto runnable = [me] {
		return me->state == TASK_RUNNING ||
		       ((me->state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)) && signalled.count(me));
	};
	auto ended = [me, runnable] { return runnable() || timed_out.count(me); };
	sleeping[me] = timeout;
	switches++;
	sched_cv.notify_all();
	long left = 0;
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		sched_cv.wait(g, runnable);
		left = timeout;
	} else if (timeouts_held) {
		// No time passes but what the test lets pass.
		sched_cv.wait(g, ended);
		left = timed_out.count(me) ? 0 : timeout;
	} else {
		auto start = std::chrono::steady_clock::now();
		bool woken = sched_cv.wait_for(g, timeout * ms_per_jiffy, ended) && !timed_out.count(me);
		auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
			std::chrono::steady_clock::now() - start) / ms_per_jiffy;
		left = woken ? (timeout > spent ? timeout - (long)spent : 1) : 0;
	}
	timed_out.erase(me);
	sleeping.erase(me);
	me->state = TASK_RUNNING;
	sched_cv.notify_all();
	return left;
}

void schedule(void) { schedule_timeout(MAX_SCHEDULE_TIMEOUT); }

// Waits for I/O are ordinary sleeps here: host threads keep no I/O-wait accounting.
void io_schedule(void) { schedule(); }
long io_schedule_timeout(long timeout) { return schedule_timeout(timeout); }

long schedule_timeout_interruptible(long timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_killable(long timeout)
{
	set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

// The conversions are local, so that a test of the locks does not reach the time code.
static long fake_ms_to_jiffies(unsigned int msecs) { return (long)(((unsigned long long)msecs * HZ + 999) / 1000); }

void msleep(unsigned int msecs)
{
	long timeout = fake_ms_to_jiffies(msecs) + 1;
	while (timeout)
		timeout = schedule_timeout_uninterruptible(timeout);
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	long timeout = fake_ms_to_jiffies(msecs) + 1;
	while (timeout && !signal_pending(current))
		timeout = schedule_timeout_interruptible(timeout);
	return (unsigned long)timeout * (1000 / HZ);
}

int signal_pending(task_struct *p)
{
	std::lock_guard<std::mutex> g(sched_lock);
	return signalled.count(p) != 0;
}

int fatal_signal_pending(task_struct *p) { return signal_pending(p); }

int _cond_resched(void)
{
	std::this_thread::yield();
	return 0;
}

void yield(void) { std::this_thread::yield(); }
// A held lock is never given up for the host's scheduler: no task waits for this CPU.
int __cond_resched_lock(spinlock_t *) { return 0; }
int __cond_resched_softirq(void) { return 0; }

int need_resched(void) { return host_need_resched; }
// No run queue is locked on the host: trace readers may always be woken, and a released
// task's group waits for none.
int runqueue_is_locked(int) { return 0; }
void task_rq_unlock_wait(task_struct *) {}
// Owners are never spun on: a contended mutex always sleeps.
int mutex_spin_on_owner(mutex *, thread_info *) { return 0; }

// Host threads run wherever the host puts them: the request is accepted and nothing moves.
int set_cpus_allowed_ptr(task_struct *, const cpumask *) { return 0; }
// No migration threads to pass through: an ordinary grace period is the expedited one.
void synchronize_sched_expedited(void) { synchronize_sched(); }
// No task groups: a task moved between fair-scheduler nodes stays where the host runs it.
void sched_move_task(task_struct *) {}
// Host tasks keep no per-container run counts.
void ve_sched_attach(ve_struct *) {}
u64 ve_sched_cycles(void) { return cycle_count; }
// No run queues, so no load to average.
void calc_global_load(void) {}
int idle_cpu(int) { return 0; }
int get_nohz_load_balancer(void) { return nohz_balancer; }
// No run queues to balance: an idle CPU never has to keep its tick as the idle balancer.
int select_nohz_load_balancer(int) { return 0; }
void wake_up_idle_cpu(int cpu) { idle_kicks[cpu]++; }
unsigned long nr_iowait_cpu(void) { return iowait_tasks; }
unsigned long this_cpu_load(void) { return cpu_load; }
// Every sleep is a switch away from the sleeper.
unsigned long long nr_context_switches(void)
{
	std::lock_guard<std::mutex> g(sched_lock);
	return switches;
}

unsigned long wait_task_inactive(task_struct *p, long match_state)
{
	if (wait_inactive_answer)
		return wait_inactive_answer(p, match_state);
	if (match_state && p->state != match_state)
		return 0;
	return 1;
}
}

void host_set_need_resched(bool on) { host_need_resched = on; }
void host_set_cpu_load(unsigned long iowait, unsigned long load)
{
	iowait_tasks = iowait;
	cpu_load = load;
}

void host_set_cycles(u64 cycles) { cycle_count = cycles; }

void host_set_wait_task_inactive(std::function<unsigned long(task_struct *, long)> fn)
{
	wait_inactive_answer = std::move(fn);
}

fake_task *fake_task_start(const char *name, std::function<void()> fn, int prio)
{
	auto *t = new fake_task{};
	t->task = init_task;
	t->task.state = TASK_RUNNING;
	t->task.lock_depth = -1;
	t->task.stack = t->stack;  // a distinct thread record per task, as the mutex owner field needs
	t->task.prio = t->task.normal_prio = t->task.static_prio = prio;
	strncpy(t->task.comm, name, TASK_COMM_LEN - 1);
	plist_head_init(&t->task.pi_waiters);
	t->thread = std::thread([t, fn] {
		this_task = &t->task;
		fn();
	});
	return t;
}

task_struct *fake_task_struct(fake_task *t) { return &t->task; }

void fake_task_run_as(task_struct *p, const std::function<void()> &fn)
{
	task_struct *saved = this_task;
	this_task = p;
	fn();
	this_task = saved;
}

void fake_task_wait_sleeping(fake_task *t)
{
	std::unique_lock<std::mutex> g(sched_lock);
	sched_cv.wait(g, [t] { return sleeping.count(&t->task) != 0; });
}

long fake_task_wait_asleep(task_struct *p, long state)
{
	std::unique_lock<std::mutex> g(sched_lock);
	// A task woken but not yet out of schedule() is no longer in its sleeping state.
	sched_cv.wait(g, [p, state] { return sleeping.count(p) && p->state == state; });
	return sleeping[p];
}

void fake_task_time_out(task_struct *p)
{
	std::unique_lock<std::mutex> g(sched_lock);
	timed_out.insert(p);
	sched_cv.notify_all();
	sched_cv.wait(g, [p] { return !timed_out.count(p); });
}

void host_hold_timeouts(bool on)
{
	std::lock_guard<std::mutex> g(sched_lock);
	timeouts_held = on;
}

bool fake_task_sleeping(task_struct *p)
{
	std::lock_guard<std::mutex> g(sched_lock);
	return sleeping.count(p) != 0;
}

void fake_task_exit_hold(void)
{
	if (!this_task)
		return;
	fake_task *t = container_of(this_task, fake_task, task);
	std::unique_lock<std::mutex> g(sched_lock);
	sched_cv.wait(g, [t] { return t->joining; });
}

void fake_task_wait_ended(fake_task *t)
{
	{
		std::lock_guard<std::mutex> g(sched_lock);
		t->joining = true;
		sched_cv.notify_all();
	}
	t->thread.join();
	fake_task_set_signal(&t->task, false);
}

void fake_task_free(fake_task *t) { delete t; }

void fake_task_join(fake_task *t)
{
	fake_task_wait_ended(t);
	fake_task_free(t);
}

void fake_task_set_signal(task_struct *p, bool pending)
{
	std::lock_guard<std::mutex> g(sched_lock);
	if (pending)
		signalled.insert(p);
	else
		signalled.erase(p);
	sched_cv.notify_all();
}

void host_set_nohz_balancer(int cpu) { nohz_balancer = cpu; }
int host_idle_kicks(int cpu) { return idle_kicks[cpu]; }
