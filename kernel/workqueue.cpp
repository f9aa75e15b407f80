// Workqueues: items queued on a queue run in order, one at a time per CPU, in the queue's
// kernel thread of that CPU (or its single thread). Flushing inserts barrier items and waits
// for them; the pending bit of an item is the token of who may queue it.
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/freezer.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kthread.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/timer_stats.h>
#include <quorv/ve.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>
#include <trace/workqueue.h>

extern "C" {
// One per CPU and queue: the items queued on that CPU and the thread that runs them.
struct cpu_workqueue_struct {
	// Guards worklist and current_work. The worker drops it while a work function runs, so that
	// function may sleep or queue more work.
	spinlock_t lock;
	list_head worklist;
	wait_queue_head_t more_work;
	// The item whose function is running, or null between items. It is already off worklist by
	// then, so a waiter has to check both places.
	work_struct *current_work;
	workqueue_struct *wq;
	// Null until create_workqueue_thread succeeds and again after cleanup_workqueue_thread.
	// Starting and cleaning up both skip a slot without a thread.
	task_struct *thread;
} __attribute__((aligned(4)));

struct workqueue_struct {
	cpu_workqueue_struct *cpu_wq;
	// Links a per-CPU queue into workqueues. A single-threaded queue leaves it pointing at itself,
	// so the unconditional list_del in destroy_workqueue has nothing to disturb.
	list_head list;
	const char *name;
	int singlethread;
	int freezeable;
	int rt;
};
}

namespace {
// The slot address shares the word with the two flag bits.
static_assert(alignof(cpu_workqueue_struct) >= 4);

constexpr unsigned long work_pending_bit = 1UL << WORK_STRUCT_PENDING;

// Lives on the waiter's stack. The waiter must not return before done is completed, or the worker
// would touch a dead stack frame.
struct wq_barrier {
	work_struct work;
	completion done;
};

DEFINE_SPINLOCK(workqueue_lock);
LIST_HEAD(workqueues);

int singlethread_cpu;
const cpumask *cpu_singlethread_map;
// CPUs whose slots may hold a thread. A CPU is added before its threads are created and removed
// after they are cleaned up, so flushing and destroying still reach a CPU that is already offline
// but not yet cleaned up.
cpumask cpu_populated_map;

bool is_wq_single_threaded(const workqueue_struct *wq) { return wq->singlethread; }

const cpumask *wq_cpu_map(const workqueue_struct *wq)
{
	return is_wq_single_threaded(wq) ? cpu_singlethread_map : &cpu_populated_map;
}

// For a single-threaded queue the requested CPU is ignored, so whatever CPU the caller names, the
// items share one list and keep their order.
cpu_workqueue_struct *wq_per_cpu(workqueue_struct *wq, int cpu)
{
	if (is_wq_single_threaded(wq))
		cpu = singlethread_cpu;
	return per_cpu_ptr(wq->cpu_wq, cpu);
}

// False means the caller has just taken the bit and now has to queue the item or clear the bit
// again; true means somebody else held it already.
bool test_and_set_pending(work_struct *work)
{
	return __atomic_fetch_or(&work->data, work_pending_bit, __ATOMIC_SEQ_CST) & work_pending_bit;
}

void clear_pending(work_struct *work)
{
	__atomic_and_fetch(&work->data, ~work_pending_bit, __ATOMIC_SEQ_CST);
}

// The slot keeps the flag bits; the pending bit must be ours.
void set_wq_data(work_struct *work, cpu_workqueue_struct *cwq)
{
	// The load and the store need not be one atomic step: the caller holds the pending bit, and a
	// concurrent test_and_set_pending merely sets a bit that is already set, so the store loses
	// nothing.
	unsigned long data = __atomic_load_n(&work->data, __ATOMIC_SEQ_CST);
	BUG_ON(!(data & work_pending_bit));
	data = (unsigned long)cwq | (data & WORK_STRUCT_FLAG_MASK);
	__atomic_store_n(&work->data, data, __ATOMIC_SEQ_CST);
}

// Running an item clears its pending bit but leaves the slot address, which is how flush_work and
// the cancel functions find where it was last queued. Callers take null as "no slot yet".
cpu_workqueue_struct *get_wq_data(work_struct *work)
{
	return (cpu_workqueue_struct *)(__atomic_load_n(&work->data, __ATOMIC_SEQ_CST) &
					WORK_STRUCT_WQ_DATA_MASK);
}

// Needs the slot's lock and the item's pending bit. The item is linked just before head: passing
// the list head appends it, passing the first entry puts it in front.
void insert_work(cpu_workqueue_struct *cwq, work_struct *work, list_head *head)
{
	trace_workqueue_insertion(cwq->thread, work);
	set_wq_data(work, cwq);
	// The item must be linked before the thread sees the flag bits change.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	list_add_tail(&work->entry, head);
	wake_up(&cwq->more_work);
}

void __queue_work(cpu_workqueue_struct *cwq, work_struct *work)
{
	unsigned long flags;
	// Callers include the timer function, which runs in interrupt context, so the interrupt state
	// is saved and restored instead of being assumed enabled.
	spin_lock_irqsave(&cwq->lock, flags);
	insert_work(cwq, work, &cwq->worklist);
	spin_unlock_irqrestore(&cwq->lock, flags);
}

void run_workqueue(cpu_workqueue_struct *cwq)
{
	spin_lock_irq(&cwq->lock);
	while (!list_empty(&cwq->worklist)) {
		work_struct *work = list_entry(cwq->worklist.next, work_struct, entry);
		// Read before the call because the function may free its own item; after f(work) the loop
		// no longer touches the item.
		work_func_t f = work->func;

		trace_workqueue_execution(cwq->thread, work);
		// Set in the same locked section that unlinks the item, so anyone holding the lock finds
		// it either queued or running, with no gap in between.
		cwq->current_work = work;
		list_del_init(cwq->worklist.next);
		spin_unlock_irq(&cwq->lock);

		BUG_ON(get_wq_data(work) != cwq);
		// Cleared before the call, so that the item can be queued again while it runs. Clearing it
		// afterwards would lose such a request, since queue_work_on returns 0 while the bit is
		// set.
		clear_pending(work);
		f(work);

		int count = preempt_count() & ~0x10000000;
		// A count left over here means the function returned with a lock held or preemption
		// disabled. It is reported with the function's name and the loop carries on.
		if (unlikely(count)) {
			printk(KERN_ERR "BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n",
			       current->comm, count, current->pid);
			printk(KERN_ERR "    last function: %pS\n", (void *)f);
			dump_stack();
		}

		spin_lock_irq(&cwq->lock);
		cwq->current_work = nullptr;
	}
	spin_unlock_irq(&cwq->lock);
}

int worker_thread(void *__cwq)
{
	auto *cwq = static_cast<cpu_workqueue_struct *>(__cwq);
	DEFINE_WAIT(wait);

	if (cwq->wq->freezeable)
		set_freezable();
	for (;;) {
		// The task state changes before the conditions are tested. A wake-up arriving between the
		// test and schedule() then makes the thread runnable again instead of being lost.
		prepare_to_wait(&cwq->more_work, &wait, TASK_INTERRUPTIBLE);
		if (!freezing(current) && !kthread_should_stop() && list_empty(&cwq->worklist))
			schedule();
		finish_wait(&cwq->more_work, &wait);
		try_to_freeze();

		// A stop request leaves the loop without draining the list, which is why
		// cleanup_workqueue_thread flushes before it calls kthread_stop.
		if (kthread_should_stop())
			break;
		run_workqueue(cwq);
	}
	return 0;
}

void wq_barrier_func(work_struct *work)
{
	wq_barrier *barr = container_of(work, wq_barrier, work);
	complete(&barr->done);
}

// Called with the slot's lock held.
void insert_wq_barrier(cpu_workqueue_struct *cwq, wq_barrier *barr, list_head *head)
{
	INIT_WORK(&barr->work, wq_barrier_func);
	// A barrier does not pass through queue_work_on, so the bit is set by hand; without it
	// set_wq_data would hit its BUG_ON.
	__atomic_or_fetch(&barr->work.data, work_pending_bit, __ATOMIC_SEQ_CST);
	init_completion(&barr->done);
	insert_work(cwq, &barr->work, head);
}

// Waits for the running item and those queued at this moment; items appended later land behind the
// barrier and are not waited for. Returns whether there was anything to wait for.
bool flush_cpu_workqueue(cpu_workqueue_struct *cwq)
{
	bool active = false;
	wq_barrier barr;

	// A work function flushing its own slot would wait for a barrier that this same blocked thread
	// has to run.
	WARN_ON(cwq->thread == current);

	spin_lock_irq(&cwq->lock);
	if (!list_empty(&cwq->worklist) || cwq->current_work) {
		insert_wq_barrier(cwq, &barr, &cwq->worklist);
		active = true;
	}
	spin_unlock_irq(&cwq->lock);

	if (active)
		wait_for_completion(&barr.done);
	return active;
}

// 0: now owned by the caller; 1: taken off a worklist; -1: someone else is queueing it.
int try_to_grab_pending(work_struct *work)
{
	if (!test_and_set_pending(work))
		return 0;

	// The bit was already set: the item is on a worklist, has a timer armed, or is between taking
	// the bit and being linked.
	cpu_workqueue_struct *cwq = get_wq_data(work);
	if (!cwq)
		return -1;

	int ret = -1;
	spin_lock_irq(&cwq->lock);
	if (!list_empty(&work->entry)) {
		// Re-read under the lock: the item may have moved to another slot meanwhile.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (cwq == get_wq_data(work)) {
			list_del_init(&work->entry);
			ret = 1;
		}
	}
	spin_unlock_irq(&cwq->lock);
	return ret;
}

void wait_on_cpu_work(cpu_workqueue_struct *cwq, work_struct *work)
{
	wq_barrier barr;
	bool running = false;

	spin_lock_irq(&cwq->lock);
	if (unlikely(cwq->current_work == work)) {
		// In front of the list, so the barrier runs right after the current item and the wait does
		// not include the others queued behind it.
		insert_wq_barrier(cwq, &barr, cwq->worklist.next);
		running = true;
	}
	spin_unlock_irq(&cwq->lock);

	if (unlikely(running))
		wait_for_completion(&barr.done);
}

void wait_on_work(work_struct *work)
{
	cpu_workqueue_struct *cwq = get_wq_data(work);
	if (!cwq)
		return;

	workqueue_struct *wq = cwq->wq;
	const cpumask *cpu_map = wq_cpu_map(wq);
	unsigned int cpu;
	// Every slot in the map is checked, because the item may still be running on one CPU after it
	// was queued on another, and its data names just the latest slot.
	for_each_cpu(cpu, cpu_map)
		wait_on_cpu_work(per_cpu_ptr(wq->cpu_wq, cpu), work);
}

int __cancel_work_timer(work_struct *work, timer_list *timer)
{
	int ret;
	do {
		// A timer that was still pending yields 1. The item then carries the pending bit from
		// queue_delayed_work_on, so this caller owns it without a grab.
		ret = (timer && del_timer(timer));
		if (!ret)
			ret = try_to_grab_pending(work);
		wait_on_work(work);
	} while (unlikely(ret < 0));

	// While the bit was held, each attempt to queue the item returned 0, even one made by its own
	// function. From here on it can be queued again.
	clear_pending(work);
	return ret;
}

void delayed_work_timer_fn(unsigned long __data)
{
	auto *dwork = (delayed_work *)__data;
	cpu_workqueue_struct *cwq = get_wq_data(&dwork->work);
	workqueue_struct *wq = cwq->wq;

	// The stored slot serves to find the queue; the item goes to the CPU where the timer fired.
	// The pending bit has been held since the timer was armed, so it is not tested again.
	__queue_work(wq_per_cpu(wq, smp_processor_id()), &dwork->work);
}

cpu_workqueue_struct *init_cpu_workqueue(workqueue_struct *wq, int cpu)
{
	cpu_workqueue_struct *cwq = per_cpu_ptr(wq->cpu_wq, cpu);

	cwq->wq = wq;
	spin_lock_init(&cwq->lock);
	INIT_LIST_HEAD(&cwq->worklist);
	init_waitqueue_head(&cwq->more_work);
	return cwq;
}

int create_workqueue_thread(cpu_workqueue_struct *cwq, int cpu)
{
	workqueue_struct *wq = cwq->wq;
	const char *fmt = is_wq_single_threaded(wq) ? "%s" : "%s/%d";

	// The thread does not run until start_workqueue_thread wakes it, which leaves time to bind it.
	// A per-CPU queue "events" gets "events/2" on CPU 2; with "%s" the extra argument is ignored.
	task_struct *p = kthread_create_ve(&ve0, worker_thread, cwq, fmt, wq->name, cpu);
	if (IS_ERR(p))
		return PTR_ERR(p);
	if (wq->rt) {
		sched_param param = {MAX_RT_PRIO - 1};
		sched_setscheduler_nocheck(p, SCHED_FIFO, &param);
	}
	cwq->thread = p;
	trace_workqueue_creation(p, cpu);
	return 0;
}

void start_workqueue_thread(cpu_workqueue_struct *cwq, int cpu)
{
	task_struct *p = cwq->thread;
	if (p) {
		// A negative cpu leaves the thread unbound, as for single-threaded queues and for a CPU
		// whose start was cancelled.
		if (cpu >= 0)
			kthread_bind(p, cpu);
		wake_up_process(p);
	}
}

void cleanup_workqueue_thread(cpu_workqueue_struct *cwq)
{
	// Never started: the queue's creation failed before this CPU.
	if (!cwq->thread)
		return;
	flush_cpu_workqueue(cwq);
	trace_workqueue_destruction(cwq->thread);
	// Whatever the flush let through has run; the thread stops with an empty list.
	kthread_stop(cwq->thread);
	cwq->thread = nullptr;
}

int workqueue_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned long)hcpu;
	int ret = NOTIFY_OK;

	// Drops the suspend and resume marker, so those transitions are handled like ordinary ones.
	action &= ~CPU_TASKS_FROZEN;

	if (action == CPU_UP_PREPARE)
		cpumask_set_cpu(cpu, &cpu_populated_map);
undo:
	for (workqueue_struct *wq : list_entries(&workqueues, &workqueue_struct::list)) {
		cpu_workqueue_struct *cwq = per_cpu_ptr(wq->cpu_wq, cpu);

		switch (action) {
		case CPU_UP_PREPARE:
			if (!create_workqueue_thread(cwq, cpu))
				break;
			printk(KERN_ERR "workqueue [%s] for %i failed\n", wq->name, cpu);
			action = CPU_UP_CANCELED;
			ret = NOTIFY_BAD;
			// Walks the list again from the start as a cancellation: queues that already got a
			// thread for this CPU lose it, and the others are skipped because their thread is
			// null.
			goto undo;
		case CPU_ONLINE:
			start_workqueue_thread(cwq, cpu);
			break;
		case CPU_UP_CANCELED:
			start_workqueue_thread(cwq, -1);
			cleanup_workqueue_thread(cwq);
			break;
		case CPU_POST_DEAD:
			cleanup_workqueue_thread(cwq);
			break;
		}
	}

	switch (action) {
	case CPU_UP_CANCELED:
	case CPU_POST_DEAD:
		cpumask_clear_cpu(cpu, &cpu_populated_map);
	}
	return ret;
}

notifier_block workqueue_cpu_nb = {workqueue_cpu_callback, nullptr, 0};

struct work_for_cpu {
	completion done;
	long (*fn)(void *);
	void *arg;
	long ret;
};

int do_work_for_cpu(void *_wfc)
{
	auto *wfc = static_cast<work_for_cpu *>(_wfc);
	wfc->ret = wfc->fn(wfc->arg);
	complete(&wfc->done);
	return 0;
}
}  // namespace

extern "C" {
workqueue_struct *keventd_wq;

workqueue_struct *__create_workqueue_key(const char *name, int singlethread, int freezeable,
					 int rt, lock_class_key *, const char *)
{
	auto *wq = static_cast<workqueue_struct *>(kzalloc(sizeof(workqueue_struct), GFP_KERNEL));
	if (!wq)
		return nullptr;
	wq->cpu_wq = alloc_percpu(cpu_workqueue_struct);
	if (!wq->cpu_wq) {
		kfree(wq);
		return nullptr;
	}

	// The pointer is kept, not a copy, so the string must live as long as the queue.
	wq->name = name;
	wq->singlethread = singlethread;
	wq->freezeable = freezeable;
	wq->rt = rt;
	INIT_LIST_HEAD(&wq->list);

	int err = 0;
	if (singlethread) {
		cpu_workqueue_struct *cwq = init_cpu_workqueue(wq, singlethread_cpu);
		err = create_workqueue_thread(cwq, singlethread_cpu);
		// Does nothing if the creation failed, since the slot's thread is still null.
		start_workqueue_thread(cwq, -1);
	} else {
		cpu_maps_update_begin();
		// Linked first, so that a CPU going down meanwhile cleans this queue up too.
		spin_lock(&workqueue_lock);
		list_add(&wq->list, &workqueues);
		spin_unlock(&workqueue_lock);
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			cpu_workqueue_struct *cwq = init_cpu_workqueue(wq, cpu);
			// Slots are initialised even for offline CPUs and after an error, because a later
			// CPU_UP_PREPARE or the cleanup will use them; just the thread is left out.
			if (err || !cpu_online(cpu))
				continue;
			err = create_workqueue_thread(cwq, cpu);
			start_workqueue_thread(cwq, cpu);
		}
		cpu_maps_update_done();
	}

	if (err) {
		destroy_workqueue(wq);
		wq = nullptr;
	}
	return wq;
}
EXPORT_SYMBOL(__create_workqueue_key);

// Nothing may queue on wq any more once this is called. Each thread is flushed and stopped before
// the slots are freed.
void destroy_workqueue(workqueue_struct *wq)
{
	const cpumask *cpu_map = wq_cpu_map(wq);
	unsigned int cpu;

	cpu_maps_update_begin();
	spin_lock(&workqueue_lock);
	list_del(&wq->list);
	spin_unlock(&workqueue_lock);

	for_each_cpu(cpu, cpu_map)
		cleanup_workqueue_thread(per_cpu_ptr(wq->cpu_wq, cpu));
	cpu_maps_update_done();

	free_percpu(wq->cpu_wq);
	kfree(wq);
}
EXPORT_SYMBOL(destroy_workqueue);

// Returns 1 if the item was queued and 0 if it was already pending, in which case the earlier
// request stands with its own queue and CPU.
int queue_work_on(int cpu, workqueue_struct *wq, work_struct *work)
{
	if (test_and_set_pending(work))
		return 0;
	BUG_ON(!list_empty(&work->entry));
	__queue_work(wq_per_cpu(wq, cpu), work);
	return 1;
}
EXPORT_SYMBOL(queue_work_on);

int queue_work(workqueue_struct *wq, work_struct *work)
{
	return queue_work_on(smp_processor_id(), wq, work);
}
EXPORT_SYMBOL(queue_work);

// A negative cpu arms the timer on the local CPU. The pending bit is held from now until the item
// runs, so a second call meanwhile returns 0 and leaves the first delay unchanged.
int queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	timer_list *timer = &dwork->timer;
	work_struct *work = &dwork->work;

	if (test_and_set_pending(work))
		return 0;

	BUG_ON(timer_pending(timer));
	BUG_ON(!list_empty(&work->entry));

	// The statistics name who queued the work, not this function.
	timer_stats_timer_set_start_info(timer);
	// The timer finds the queue through the slot named in data.
	set_wq_data(work, wq_per_cpu(wq, smp_processor_id()));
	timer->expires = jiffies + delay;
	timer->data = (unsigned long)dwork;
	timer->function = delayed_work_timer_fn;

	if (unlikely(cpu >= 0))
		add_timer_on(timer, cpu);
	else
		add_timer(timer);
	return 1;
}
EXPORT_SYMBOL(queue_delayed_work_on);

int queue_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	if (delay == 0)
		return queue_work(wq, &dwork->work);
	return queue_delayed_work_on(-1, wq, dwork, delay);
}
EXPORT_SYMBOL(queue_delayed_work);

void flush_workqueue(workqueue_struct *wq)
{
	const cpumask *cpu_map = wq_cpu_map(wq);
	unsigned int cpu;

	for_each_cpu(cpu, cpu_map)
		flush_cpu_workqueue(per_cpu_ptr(wq->cpu_wq, cpu));
}
EXPORT_SYMBOL(flush_workqueue);

int flush_work(work_struct *work)
{
	wq_barrier barr;
	list_head *prev;

	cpu_workqueue_struct *cwq = get_wq_data(work);
	if (!cwq)
		return 0;

	spin_lock_irq(&cwq->lock);
	// Re-read under the lock: the item may have been queued on another slot meanwhile.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!list_empty(&work->entry) && cwq == get_wq_data(work)) {
		prev = &work->entry;
	} else {
		// Not queued here (maybe queued elsewhere meanwhile): wait for a run still going here.
		if (cwq->current_work != work)
			goto already_gone;
		prev = &cwq->worklist;
	}
	// Linking before prev->next means right after prev: directly behind the item if it is still
	// queued, or at the front of the list if it is running.
	insert_wq_barrier(cwq, &barr, prev->next);
	spin_unlock_irq(&cwq->lock);
	wait_for_completion(&barr.done);
	return 1;

already_gone:
	spin_unlock_irq(&cwq->lock);
	return 0;
}
EXPORT_SYMBOL(flush_work);

void flush_delayed_work(delayed_work *dwork)
{
	if (del_timer_sync(&dwork->timer)) {
		// The timer was stopped before it fired, so the pending bit is still held and the item can
		// be queued directly. get_cpu keeps this task on the chosen CPU until that is done.
		__queue_work(wq_per_cpu(keventd_wq, get_cpu()), &dwork->work);
		put_cpu();
	}
	flush_work(&dwork->work);
}
EXPORT_SYMBOL(flush_delayed_work);

int cancel_work_sync(work_struct *work)
{
	return __cancel_work_timer(work, nullptr);
}
EXPORT_SYMBOL(cancel_work_sync);

int cancel_delayed_work_sync(delayed_work *dwork)
{
	return __cancel_work_timer(&dwork->work, &dwork->timer);
}
EXPORT_SYMBOL(cancel_delayed_work_sync);

int schedule_work(work_struct *work) { return queue_work(keventd_wq, work); }
EXPORT_SYMBOL(schedule_work);

int schedule_work_on(int cpu, work_struct *work) { return queue_work_on(cpu, keventd_wq, work); }
EXPORT_SYMBOL(schedule_work_on);

int schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(keventd_wq, dwork, delay);
}
EXPORT_SYMBOL(schedule_delayed_work);

int schedule_delayed_work_on(int cpu, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, keventd_wq, dwork, delay);
}
EXPORT_SYMBOL(schedule_delayed_work_on);

void flush_scheduled_work(void) { flush_workqueue(keventd_wq); }
EXPORT_SYMBOL(flush_scheduled_work);

int schedule_on_each_cpu(work_func_t func)
{
	int orig = -1;
	unsigned int cpu;

	work_struct *works = alloc_percpu(work_struct);
	if (!works)
		return -ENOMEM;

	get_online_cpus();
	// An "events" thread runs its own CPU's share itself: queueing it would wait on itself.
	if (current_is_keventd())
		orig = smp_processor_id();

	for_each_online_cpu(cpu) {
		work_struct *work = per_cpu_ptr(works, cpu);
		INIT_WORK(work, func);
		if ((int)cpu != orig)
			schedule_work_on(cpu, work);
	}
	if (orig >= 0)
		func(per_cpu_ptr(works, orig));

	// Waits for all shares before the items are freed. The share run directly above was not
	// queued, so its flush_work finds nothing to wait for.
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(works, cpu));

	put_online_cpus();
	free_percpu(works);
	return 0;
}

// Returns 0 if fn has already run and 1 if it was scheduled; in the second case ew must stay valid
// until fn has run.
int execute_in_process_context(work_func_t fn, execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}
EXPORT_SYMBOL(execute_in_process_context);

// Runs fn in a new thread bound to cpu and sleeps until it is done, which keeps wfc on this stack
// valid. A failure to create the thread is returned as a negative error code.
long work_on_cpu(unsigned int cpu, long (*fn)(void *), void *arg)
{
	work_for_cpu wfc;

	wfc.fn = fn;
	wfc.arg = arg;
	init_completion(&wfc.done);
	task_struct *sub_thread = kthread_create_ve(&ve0, do_work_for_cpu, &wfc, "work_for_cpu");
	if (IS_ERR(sub_thread))
		return PTR_ERR(sub_thread);
	kthread_bind(sub_thread, cpu);
	wake_up_process(sub_thread);
	wait_for_completion(&wfc.done);
	return wfc.ret;
}
EXPORT_SYMBOL(work_on_cpu);

int keventd_up(void) { return keventd_wq != nullptr; }

int current_is_keventd(void)
{
	// The raw form is enough even if the caller can migrate: an "events" thread is bound to its
	// CPU, and any other task matches no slot whichever CPU is read.
	int cpu = raw_smp_processor_id();
	BUG_ON(!keventd_wq);
	cpu_workqueue_struct *cwq = per_cpu_ptr(keventd_wq->cpu_wq, cpu);
	return current == cwq->thread;
}

void init_workqueues(void)
{
	// The masks come first because creating a queue and the CPU callback both depend on them.
	cpumask_copy(&cpu_populated_map, cpu_online_mask);
	singlethread_cpu = cpumask_first(cpu_possible_mask);
	cpu_singlethread_map = cpumask_of(singlethread_cpu);
	register_cpu_notifier(&workqueue_cpu_nb);
	keventd_wq = create_workqueue("events");
	BUG_ON(!keventd_wq);
}
}
