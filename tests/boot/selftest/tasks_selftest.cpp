// Self-checks of what only running threads show, run by the init thread once every initcall
// has run ("selftest=tasks"): lock hand-off between threads, priority inheritance, the wake-up
// rules, sleeping, workqueues, kernel-thread stopping, RCU grace periods, how the classes
// share the CPU, and a beancounter refusing a charge. Each check prints one line,
// "tasks: NAME: ok" or "tasks: NAME: FAILED (what was seen)", and a last line sums them up.
//
// The kernel is not pre-emptive: a thread that keeps the CPU calls cond_resched, and a thread
// that must not be interleaved with others simply does not sleep.
#include <quorv/beancounter.h>
#include <quorv/completion.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/kthread.h>
#include <quorv/math64.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/rtmutex.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/ve.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

namespace {

// How long a check waits for a thread before it calls it stuck.
constexpr unsigned long STUCK_JIFFIES = 10 * HZ;
constexpr int MAX_WORKERS = 4;

int checks, failures;
char detail[192];

__attribute__((format(printf, 1, 2))) void note(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(detail, sizeof(detail), fmt, args);
	va_end(args);
}

// ok, or failed with what note() last recorded.
void report(const char *name, bool ok)
{
	checks++;
	if (ok) {
		printk(KERN_INFO "tasks: %s: ok\n", name);
		return;
	}
	failures++;
	printk(KERN_ERR "tasks: %s: FAILED (%s)\n", name, detail);
}

// A test thread: runs body(w), then signals done. Its task is referenced until joined.
struct worker {
	task_struct *task;
	int (*body)(worker *w);
	int index;
	long arg;
	int arrived;  // set just before the call the thread is expected to block in
	unsigned long count;
	completion done;
};

int worker_main(void *data)
{
	auto *w = (worker *)data;
	int ret = w->body(w);
	complete(&w->done);
	return ret;
}

// Creates the thread without starting it; false (with a note) when it cannot be had.
bool create_worker(worker *w, int (*body)(worker *), int index, long arg, const char *name)
{
	w->body = body;
	w->index = index;
	w->arg = arg;
	w->arrived = 0;
	w->count = 0;
	init_completion(&w->done);
	task_struct *t = kthread_create_ve(&ve0, worker_main, w, "tasks/%s%d", name, index);
	if (IS_ERR(t)) {
		w->task = nullptr;
		note("kthread_create_ve: %ld", PTR_ERR(t));
		return false;
	}
	get_task_struct(t);
	w->task = t;
	return true;
}

bool start_worker(worker *w, int (*body)(worker *), int index, long arg, const char *name)
{
	if (!create_worker(w, body, index, arg, name))
		return false;
	wake_up_process(w->task);
	return true;
}

// Waits for the thread to finish; false when it is stuck, and then it is left alone.
bool join_worker(worker *w)
{
	if (!w->task)
		return true;
	if (!wait_for_completion_timeout(&w->done, STUCK_JIFFIES)) {
		note("thread %s did not finish", w->task->comm);
		return false;
	}
	kthread_stop(w->task);
	put_task_struct(w->task);
	w->task = nullptr;
	return true;
}

bool join_all(worker *ws, int n)
{
	bool ok = true;
	for (int i = 0; i < n; i++)
		ok = join_worker(&ws[i]) && ok;
	return ok;
}

// Waits until the thread has announced itself and sleeps in state.
bool wait_blocked(worker *w, long state)
{
	for (unsigned long i = 0; i < STUCK_JIFFIES; i++) {
		if (READ_ONCE(w->arrived) && wait_task_inactive(w->task, state))
			return true;
		msleep(1);
	}
	note("thread %s did not block", w->task->comm);
	return false;
}

// Waits for a flag another thread sets.
bool wait_flag(const int *flag)
{
	for (unsigned long i = 0; i < STUCK_JIFFIES && !READ_ONCE(*flag); i++)
		msleep(1);
	if (!READ_ONCE(*flag))
		note("a thread never got going");
	return READ_ONCE(*flag);
}

// A fixed amount of work, so that loop counts measure CPU time.
void burn(void)
{
	for (int i = 0; i < 200; i++)
		barrier();
}

worker workers[MAX_WORKERS];
int order[MAX_WORKERS];
int ordered;

void record_order(int index) { order[__atomic_fetch_add(&ordered, 1, __ATOMIC_SEQ_CST)] = index; }

void reset_order(void)
{
	ordered = 0;
	memset(order, 0xff, sizeof(order));
}

bool order_is(const int *expect, int n)
{
	bool same = READ_ONCE(ordered) == n && !memcmp(order, expect, n * sizeof(int));
	if (!same)
		note("order %d %d %d %d, %d threads got through", order[0], order[1], order[2], order[3],
		     READ_ONCE(ordered));
	return same;
}

// Mutex: waiters get the lock in the order they queued.
mutex test_mutex;

int mutex_waiter(worker *w)
{
	WRITE_ONCE(w->arrived, 1);
	mutex_lock(&test_mutex);
	record_order(w->index);
	mutex_unlock(&test_mutex);
	return 0;
}

void check_mutex_handoff(void)
{
	static constexpr int expect[] = {0, 1, 2};
	bool ok = true;
	mutex_init(&test_mutex);
	reset_order();
	mutex_lock(&test_mutex);
	for (int i = 0; i < 3 && ok; i++)
		ok = start_worker(&workers[i], mutex_waiter, i, 0, "mutex") &&
		     wait_blocked(&workers[i], TASK_UNINTERRUPTIBLE);
	mutex_unlock(&test_mutex);
	ok = join_all(workers, 3) && ok;
	report("mutex hand-off", ok && order_is(expect, 3));
}

// Read-write semaphore: a writer's release grants every reader queued at the head at once,
// a queued writer keeps later readers out, and readers never overlap the writer.
rw_semaphore test_rwsem;
int readers_in, most_readers, readers_seen_by_writer;

int rwsem_waiter(worker *w)
{
	WRITE_ONCE(w->arrived, 1);
	if (w->arg) {
		down_write(&test_rwsem);
		record_order(w->index);
		readers_seen_by_writer = READ_ONCE(readers_in);
		msleep(5);
		up_write(&test_rwsem);
		return 0;
	}
	down_read(&test_rwsem);
	record_order(w->index);
	int in = __atomic_add_fetch(&readers_in, 1, __ATOMIC_SEQ_CST);
	if (in > READ_ONCE(most_readers))
		WRITE_ONCE(most_readers, in);
	msleep(5);  // lets the other granted reader in while this one holds the lock
	__atomic_sub_fetch(&readers_in, 1, __ATOMIC_SEQ_CST);
	up_read(&test_rwsem);
	return 0;
}

void check_rwsem_handoff(void)
{
	static constexpr long is_writer[] = {0, 0, 1, 0};
	bool ok = true;
	init_rwsem(&test_rwsem);
	reset_order();
	readers_in = most_readers = 0;
	readers_seen_by_writer = -1;
	down_write(&test_rwsem);
	for (int i = 0; i < 4 && ok; i++)
		ok = start_worker(&workers[i], rwsem_waiter, i, is_writer[i], "rwsem") &&
		     wait_blocked(&workers[i], TASK_UNINTERRUPTIBLE);
	up_write(&test_rwsem);
	ok = join_all(workers, 4) && ok;
	if (ok) {
		// The two leading readers may run in either order.
		bool readers_first = (order[0] == 0 && order[1] == 1) || (order[0] == 1 && order[1] == 0);
		ok = ordered == 4 && readers_first && order[2] == 2 && order[3] == 3 &&
		     most_readers == 2 && readers_seen_by_writer == 0;
		if (!ok)
			note("order %d %d %d %d, %d readers at once, writer saw %d readers", order[0], order[1],
			     order[2], order[3], most_readers, readers_seen_by_writer);
	}
	report("rw-semaphore hand-off", ok);
}

// RT-mutex: a real-time task blocked on a lock lends its priority to the fair owner, who gets
// its own back on release.
rt_mutex test_rt_mutex;
completion rt_release;
int rt_owner_locked, rt_owner_prio_after, rt_waiter_got;

int rt_mutex_owner_body(worker *)
{
	rt_mutex_lock(&test_rt_mutex);
	WRITE_ONCE(rt_owner_locked, 1);
	wait_for_completion(&rt_release);
	rt_mutex_unlock(&test_rt_mutex);
	rt_owner_prio_after = current->prio;
	return 0;
}

int rt_mutex_waiter_body(worker *w)
{
	WRITE_ONCE(w->arrived, 1);
	rt_mutex_lock(&test_rt_mutex);
	rt_waiter_got = 1;
	rt_mutex_unlock(&test_rt_mutex);
	return 0;
}

void check_rt_mutex_boost(void)
{
	worker *owner = &workers[0], *waiter = &workers[1];
	sched_param param = {.sched_priority = 50};
	int before = -1, boosted = -1;
	rt_mutex_init(&test_rt_mutex);
	init_completion(&rt_release);
	rt_owner_locked = rt_waiter_got = 0;
	rt_owner_prio_after = -1;
	bool ok = start_worker(owner, rt_mutex_owner_body, 0, 0, "rtmutex") && wait_flag(&rt_owner_locked);
	if (ok) {
		before = owner->task->prio;
		ok = create_worker(waiter, rt_mutex_waiter_body, 1, 0, "rtmutex");
	}
	if (ok) {
		int err = sched_setscheduler_nocheck(waiter->task, SCHED_FIFO, &param);
		if (err)
			note("sched_setscheduler_nocheck: %d", err);
		wake_up_process(waiter->task);
		ok = !err && wait_blocked(waiter, TASK_UNINTERRUPTIBLE);
		boosted = owner->task->prio;
	}
	complete(&rt_release);
	ok = join_all(workers, 2) && ok;
	if (ok) {
		ok = before == DEFAULT_PRIO && boosted == MAX_RT_PRIO - 1 - param.sched_priority &&
		     rt_owner_prio_after == DEFAULT_PRIO && rt_waiter_got;
		if (!ok)
			note("owner prio %d, %d while a FIFO %d task waited, %d after release", before, boosted,
			     param.sched_priority, rt_owner_prio_after);
	}
	report("rt-mutex priority boost", ok);
}

// Completions: complete wakes the first waiter only; complete_all every one; completions
// made before anyone waits are kept; a wait with nothing done times out.
completion test_completion;

int completion_waiter(worker *w)
{
	WRITE_ONCE(w->arrived, 1);
	wait_for_completion(&test_completion);
	record_order(w->index);
	return 0;
}

bool check_early_completions(void)
{
	completion c;
	init_completion(&c);
	complete(&c);
	complete(&c);
	unsigned long first = wait_for_completion_timeout(&c, 1);
	unsigned long second = wait_for_completion_timeout(&c, 1);
	bool none_left = !completion_done(&c);
	unsigned long before = jiffies;
	unsigned long third = wait_for_completion_timeout(&c, 3);
	unsigned long waited = jiffies - before;
	bool ok = first && second && none_left && !third && waited >= 3;
	if (!ok)
		note("two early completions gave %lu %lu, then %lu after %lu jiffies", first, second,
		     third, waited);
	return ok;
}

void check_completions(void)
{
	bool ok = true;
	int after_one = -1, first = -1;
	init_completion(&test_completion);
	reset_order();
	for (int i = 0; i < 3 && ok; i++)
		ok = start_worker(&workers[i], completion_waiter, i, 0, "compl") &&
		     wait_blocked(&workers[i], TASK_UNINTERRUPTIBLE);
	complete(&test_completion);
	msleep(20);
	after_one = READ_ONCE(ordered);
	first = order[0];
	complete_all(&test_completion);
	ok = join_all(workers, 3) && ok;
	if (ok) {
		ok = after_one == 1 && first == 0 && ordered == 3;
		if (!ok)
			note("complete woke %d (first %d), complete_all left %d woken", after_one, first,
			     ordered);
	}
	ok = ok && check_early_completions();
	report("completions", ok);
}

// Exclusive wake-ups: a wake-up of one wakes every non-exclusive waiter and the first
// exclusive one; the others stay asleep.
wait_queue_head_t test_queue;
int woken[MAX_WORKERS];

struct flagged_wait {
	wait_queue_t wait;
	int *woken;
};

int flagged_wake(wait_queue_t *wait, unsigned mode, int sync, void *key)
{
	auto *f = container_of(wait, flagged_wait, wait);
	WRITE_ONCE(*f->woken, 1);
	int ret = autoremove_wake_function(wait, mode, sync, key);
	if (!ret)
		WRITE_ONCE(*f->woken, 0);
	return ret;
}

int queue_waiter(worker *w)
{
	flagged_wait f;
	f.wait.flags = 0;
	f.wait.private_ = current;
	f.wait.func = flagged_wake;
	INIT_LIST_HEAD(&f.wait.task_list);
	f.woken = &woken[w->index];
	for (;;) {
		if (w->arg)
			prepare_to_wait_exclusive(&test_queue, &f.wait, TASK_UNINTERRUPTIBLE);
		else
			prepare_to_wait(&test_queue, &f.wait, TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(*f.woken))
			break;
		WRITE_ONCE(w->arrived, 1);
		schedule();
	}
	finish_wait(&test_queue, &f.wait);
	return 0;
}

int woken_mask(void)
{
	int mask = 0;
	for (int i = 0; i < MAX_WORKERS; i++)
		mask |= READ_ONCE(woken[i]) << i;
	return mask;
}

void check_exclusive_wakeups(void)
{
	// Threads 0..2 wait exclusively, thread 3 not.
	bool ok = true;
	int masks[3] = {-1, -1, -1};
	init_waitqueue_head(&test_queue);
	memset(woken, 0, sizeof(woken));
	for (int i = 0; i < 4 && ok; i++)
		ok = start_worker(&workers[i], queue_waiter, i, i < 3, "excl") &&
		     wait_blocked(&workers[i], TASK_UNINTERRUPTIBLE);
	if (ok) {
		wake_up(&test_queue);
		msleep(20);
		masks[0] = woken_mask();
		wake_up(&test_queue);
		msleep(20);
		masks[1] = woken_mask();
	}
	wake_up_all(&test_queue);
	msleep(20);
	masks[2] = woken_mask();
	ok = join_all(workers, 4) && ok;
	if (ok) {
		ok = masks[0] == 0x9 && masks[1] == 0xb && masks[2] == 0xf;
		if (!ok)
			note("woken sets %#x, %#x, %#x instead of 0x9, 0xb, 0xf", masks[0], masks[1],
			     masks[2]);
	}
	report("exclusive wake-ups", ok);
}

// msleep(100) sleeps msecs_to_jiffies(100) + 1 jiffies, counted from a tick edge.
void check_msleep(void)
{
	unsigned long start = jiffies;
	while (jiffies == start)
		__builtin_ia32_pause();
	start = jiffies;
	msleep(100);
	unsigned long slept = jiffies - start;
	unsigned long expect = msecs_to_jiffies(100) + 1;
	// One more tick may pass before a loaded host runs the woken thread.
	bool ok = expect == 26 && (slept == expect || slept == expect + 1);
	if (!ok)
		note("slept %lu jiffies, expected %lu", slept, expect);
	report("msleep", ok);
}

// Workqueues: a flush waits for what was queued; cancelling takes a pending item off its
// queue, and waits for one that already runs.
int flush_runs, flush_done, blocker_started, blocker_runs, cancelled_runs, running_started,
	running_done;
completion blocker_release;

void flush_work_fn(work_struct *)
{
	msleep(20);
	flush_runs++;
	WRITE_ONCE(flush_done, 1);
}

void blocker_work_fn(work_struct *)
{
	WRITE_ONCE(blocker_started, 1);
	wait_for_completion(&blocker_release);
	blocker_runs++;
}

void cancelled_work_fn(work_struct *) { cancelled_runs++; }

void running_work_fn(work_struct *)
{
	WRITE_ONCE(running_started, 1);
	msleep(50);
	WRITE_ONCE(running_done, 1);
}

void check_workqueue(void)
{
	work_struct flush_item, blocker, cancelled, running;
	flush_runs = flush_done = blocker_started = blocker_runs = cancelled_runs = 0;
	running_started = running_done = 0;
	init_completion(&blocker_release);
	INIT_WORK(&flush_item, flush_work_fn);
	INIT_WORK(&blocker, blocker_work_fn);
	INIT_WORK(&cancelled, cancelled_work_fn);
	INIT_WORK(&running, running_work_fn);

	workqueue_struct *wq = create_singlethread_workqueue("tasks_test");
	if (!wq) {
		note("no workqueue");
		report("workqueue flush and cancel", false);
		return;
	}
	int first = queue_work(wq, &flush_item);
	int again = queue_work(wq, &flush_item);
	flush_workqueue(wq);
	int done_at_flush = READ_ONCE(flush_done);

	queue_work(wq, &blocker);
	queue_work(wq, &cancelled);
	bool ok = wait_flag(&blocker_started);
	int took_pending = cancel_work_sync(&cancelled);
	complete(&blocker_release);
	flush_workqueue(wq);

	queue_work(wq, &running);
	ok = wait_flag(&running_started) && ok;
	int took_running = cancel_work_sync(&running);
	int done_at_cancel = READ_ONCE(running_done);
	destroy_workqueue(wq);

	ok = ok && first == 1 && again == 0 && done_at_flush && flush_runs == 1 && took_pending == 1 &&
	     cancelled_runs == 0 && blocker_runs == 1 && took_running == 0 && done_at_cancel;
	if (!ok)
		note("queued %d then %d, flush saw %d (%d runs); cancel of pending %d (%d runs), of "
		     "running %d (done %d)",
		     first, again, done_at_flush, flush_runs, took_pending, cancelled_runs, took_running,
		     done_at_cancel);
	report("workqueue flush and cancel", ok);
}

// kthread_stop: a polling thread returns its code; one never woken never runs its function;
// one that ended by itself gives its code at once; long names are cut.
int never_woken_ran;

int polling_thread(void *)
{
	while (!kthread_should_stop())
		msleep(1);
	return 7;
}

int never_woken_thread(void *)
{
	never_woken_ran = 1;
	return 0;
}

int finished_thread(void *data)
{
	complete((completion *)data);
	return 5;
}

void check_kthread_stop(void)
{
	int polled = -1, unwoken = -1, finished = -1;
	bool name_cut = false;
	completion ended;
	init_completion(&ended);
	never_woken_ran = 0;

	task_struct *t = kthread_create_ve(&ve0, polling_thread, nullptr, "tasks/poll");
	if (!IS_ERR(t)) {
		wake_up_process(t);
		msleep(10);
		polled = kthread_stop(t);
	}
	t = kthread_create_ve(&ve0, never_woken_thread, nullptr, "tasks/a-much-longer-name");
	if (!IS_ERR(t)) {
		name_cut = !strcmp(t->comm, "tasks/a-much-lo");
		unwoken = kthread_stop(t);
	}
	t = kthread_create_ve(&ve0, finished_thread, &ended, "tasks/finished");
	if (!IS_ERR(t)) {
		get_task_struct(t);
		wake_up_process(t);
		if (wait_for_completion_timeout(&ended, STUCK_JIFFIES)) {
			msleep(10);  // lets it exit
			finished = kthread_stop(t);
		}
		put_task_struct(t);
	}
	bool ok = polled == 7 && unwoken == -EINTR && !never_woken_ran && finished == 5 && name_cut;
	if (!ok)
		note("stop gave %d for a polling thread, %d for one never woken (its function %s), %d for "
		     "one that ended; name %s",
		     polled, unwoken, never_woken_ran ? "ran" : "did not run", finished,
		     name_cut ? "cut" : "not cut");
	report("kthread_stop", ok);
}

// RCU: a callback queued inside a read-side section does not run while the section lasts,
// however many ticks pass, and runs once the CPU has passed a quiescent state.
rcu_head test_rcu_head;
int in_reader, callback_ran, callback_saw_reader;

void rcu_test_callback(rcu_head *)
{
	callback_saw_reader = READ_ONCE(in_reader);
	WRITE_ONCE(callback_ran, 1);
}

int rcu_reader(worker *w)
{
	rcu_read_lock();
	WRITE_ONCE(in_reader, 1);
	call_rcu(&test_rcu_head, rcu_test_callback);
	// Neither sleeps nor yields: the ticks that pass are no quiescent state.
	unsigned long end = jiffies + 10;
	while (time_before(jiffies, end))
		__builtin_ia32_pause();
	w->count = READ_ONCE(callback_ran);
	WRITE_ONCE(in_reader, 0);
	rcu_read_unlock();
	return 0;
}

void check_rcu_grace_period(void)
{
	in_reader = callback_ran = 0;
	callback_saw_reader = -1;
	bool ok = start_worker(&workers[0], rcu_reader, 0, 0, "rcu") && join_worker(&workers[0]);
	if (ok) {
		unsigned long early = workers[0].count;
		rcu_barrier();
		ok = !early && callback_ran && callback_saw_reader == 0;
		if (!ok)
			note("callback %s during the section, %s after the barrier", early ? "ran" : "waited",
			     callback_ran ? "ran" : "still waiting");
	}
	report("rcu grace period", ok);
}

// A FIFO thread that wakes up takes the CPU from a fair one at its next rescheduling point
// and keeps it until it sleeps again.
int fair_stop;

int fair_spinner(worker *w)
{
	while (!READ_ONCE(fair_stop)) {
		burn();
		WRITE_ONCE(w->count, w->count + 1);
		cond_resched();
	}
	return 0;
}

int rt_spinner(worker *w)
{
	worker *fair = &workers[0];
	unsigned long start = jiffies;
	msleep(20);
	unsigned long woke = jiffies - start;
	unsigned long fair_before = READ_ONCE(fair->count);
	unsigned long end = jiffies + 5;
	while (time_before(jiffies, end)) {
		burn();
		cond_resched();
	}
	w->count = READ_ONCE(fair->count) - fair_before;
	w->arg = (long)woke;
	WRITE_ONCE(fair_stop, 1);
	return 0;
}

void check_rt_preemption(void)
{
	worker *fair = &workers[0], *rt = &workers[1];
	sched_param param = {.sched_priority = 10};
	int err = 0;
	fair_stop = 0;
	bool ok = start_worker(fair, fair_spinner, 0, 0, "fair");
	if (ok)
		msleep(10);
	ok = ok && create_worker(rt, rt_spinner, 1, 0, "rt");
	if (ok) {
		err = sched_setscheduler_nocheck(rt->task, SCHED_FIFO, &param);
		if (err) {
			note("sched_setscheduler_nocheck: %d", err);
			WRITE_ONCE(fair_stop, 1);
			kthread_stop(rt->task);
			put_task_struct(rt->task);
			rt->task = nullptr;
			ok = false;
		} else {
			wake_up_process(rt->task);
		}
	}
	if (!ok)
		WRITE_ONCE(fair_stop, 1);
	ok = join_all(workers, 2) && ok;
	if (ok) {
		// msleep(20) is 6 jiffies; one more for the fair thread to reach cond_resched.
		ok = rt->arg <= 7 && rt->count == 0;
		if (!ok)
			note("woke after %ld jiffies, fair thread ran %lu rounds while the FIFO one ran",
			     rt->arg, rt->count);
	}
	report("rt pre-emption", ok);
}

// Two CPU-bound fair threads at nice 0 and nice 5 share the CPU 1024:335.
int share_stop;
completion share_go;

int share_spinner(worker *w)
{
	WRITE_ONCE(w->arrived, 1);
	wait_for_completion(&share_go);
	while (!READ_ONCE(share_stop)) {
		burn();
		WRITE_ONCE(w->count, w->count + 1);
		cond_resched();
	}
	return 0;
}

void check_nice_share(void)
{
	worker *nice0 = &workers[0], *nice5 = &workers[1];
	share_stop = 0;
	init_completion(&share_go);
	bool ok = create_worker(nice0, share_spinner, 0, 0, "nice") &&
		  create_worker(nice5, share_spinner, 5, 0, "nice");
	if (ok) {
		set_user_nice(nice5->task, 5);
		wake_up_process(nice0->task);
		wake_up_process(nice5->task);
		ok = wait_blocked(nice0, TASK_UNINTERRUPTIBLE) && wait_blocked(nice5, TASK_UNINTERRUPTIBLE);
	} else if (nice0->task) {
		kthread_stop(nice0->task);
		put_task_struct(nice0->task);
		nice0->task = nullptr;
	}
	complete_all(&share_go);
	if (ok)
		msleep(2000);
	WRITE_ONCE(share_stop, 1);
	ok = join_all(workers, 2) && ok;
	if (ok) {
		// Ratio times 100; the weights give 306. Wide: the counts only approximate CPU time.
		u64 ratio = nice5->count ? div_u64((u64)nice0->count * 100, nice5->count) : ~0ULL;
		ok = ratio >= 200 && ratio <= 450;
		if (!ok)
			note("nice 0 ran %lu rounds, nice 5 %lu: ratio %llu/100, expected about 306/100",
			     nice0->count, nice5->count, (unsigned long long)ratio);
	}
	report("nice 0 and nice 5 share", ok);
}

// Beancounters: a charge that would take a parent past its limit is refused and undone at
// every level below it; the failed amount does not stay charged anywhere.
constexpr uid_t TEST_UB_ID = 4242;

void check_beancounter_limit(void)
{
	user_beancounter *top = get_beancounter_byuid(TEST_UB_ID, 1);
	user_beancounter *a = top ? get_subbeancounter_byid(top, 1, 1) : nullptr;
	user_beancounter *b = top ? get_subbeancounter_byid(top, 2, 1) : nullptr;
	if (!a || !b) {
		note("no beancounters %u, %u.1 and %u.2", TEST_UB_ID, TEST_UB_ID, TEST_UB_ID);
		if (a)
			put_beancounter(a);
		if (b)
			put_beancounter(b);
		if (top)
			put_beancounter(top);
		report("beancounter limit", false);
		return;
	}
	// A new top-level beancounter allows 16 ptys; its sub-beancounters have no limit.
	int fits = charge_beancounter(a, UB_NUMPTY, 10, UB_HARD);
	int over = charge_beancounter(a, UB_NUMPTY, 7, UB_HARD);
	int rest = charge_beancounter(b, UB_NUMPTY, 6, UB_HARD);
	int full = charge_beancounter(b, UB_NUMPTY, 1, UB_HARD);
	int forced = charge_beancounter(b, UB_NUMPTY, 1, UB_FORCE);
	int negative = charge_beancounter(a, UB_NUMPTY, (unsigned long)-1L, UB_HARD);
	uncharge_beancounter(b, UB_NUMPTY, 7);
	uncharge_beancounter(a, UB_NUMPTY, 10);
	int again = charge_beancounter(a, UB_NUMPTY, 16, UB_HARD);
	uncharge_beancounter(a, UB_NUMPTY, 16);
	// One unit more than is held: the warning it prints for a shows that a's refused charge
	// was taken back (a holds nothing).
	uncharge_beancounter(a, UB_NUMPTY, 1);
	put_beancounter(a);
	put_beancounter(b);
	put_beancounter(top);
	bool ok = !fits && over == -ENOMEM && !rest && full == -ENOMEM && !forced &&
		  negative == -EINVAL && !again;
	if (!ok)
		note("charges of 10, 7, 6, 1 (hard), 1 (forced), -1, 16 gave %d %d %d %d %d %d %d", fits,
		     over, rest, full, forced, negative, again);
	report("beancounter limit", ok);
}

void tasks_selftest(void)
{
	static void (*const all_checks[])(void) = {
		check_mutex_handoff, check_rwsem_handoff, check_rt_mutex_boost, check_completions,
		check_exclusive_wakeups, check_msleep, check_workqueue, check_kthread_stop,
		check_rcu_grace_period, check_rt_preemption, check_nice_share, check_beancounter_limit,
	};
	checks = failures = 0;
	for (auto check : all_checks) {
		// A stuck thread of an earlier check keeps its worker; it is not joined again.
		for (worker &w : workers)
			w.task = nullptr;
		check();
	}
	if (failures)
		printk(KERN_ERR "tasks: %d of %d checks failed\n", failures, checks);
	else
		printk(KERN_INFO "tasks: all %d checks passed\n", checks);
}

}  // namespace

LATE_BOOT_SELFTEST("tasks", tasks_selftest);
