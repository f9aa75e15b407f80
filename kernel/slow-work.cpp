// The slow-work pool: threads that run long items, grown when work waits with no idle thread
// and culled after five seconds without work; very slow items may hold only a share of them.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/freezer.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slow-work.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/timer.h>
#include <quorv/wait.h>

extern "C" {
unsigned slow_work_min_threads = 2;
unsigned slow_work_max_threads = 4;
unsigned vslow_work_proportion = 50;
unsigned slow_work_max_max_threads = SLOW_WORK_THREAD_LIMIT;
int slow_work_thread_count;
int vslow_work_executing_count;
int slow_work_user_count;
}

namespace {
// Cull and out-of-memory back-off periods.
constexpr unsigned long SLOW_WORK_CULL_TIMEOUT = 5 * HZ;
constexpr unsigned long SLOW_WORK_OOM_TIMEOUT = 5 * HZ;

unsigned slow_work_min_min_threads = 2;
unsigned slow_work_min_vslow = 1;
unsigned slow_work_max_vslow = 99;

bool slow_work_may_not_start_new_thread;
bool slow_work_cull;
timer_list slow_work_cull_timer;
timer_list slow_work_oom_timer;

DEFINE_MUTEX(slow_work_user_lock);

LIST_HEAD(slow_work_queue);
LIST_HEAD(vslow_work_queue);
DEFINE_SPINLOCK(slow_work_queue_lock);

DECLARE_WAIT_QUEUE_HEAD(slow_work_thread_wq);
DECLARE_WAIT_QUEUE_HEAD(slow_work_queue_waits_for_occupation);
DECLARE_WAIT_QUEUE_HEAD(vslow_work_queue_waits_for_occupation);

bool slow_work_threads_should_exit;
completion slow_work_last_thread_exited;

unsigned long slow_work_ids[BITS_TO_LONGS(SLOW_WORK_THREAD_LIMIT)];
// The owner of the item each thread runs, for unregistering users to wait on.
module *slow_work_thread_processing[SLOW_WORK_THREAD_LIMIT];
module *slow_work_unreg_module;
slow_work *slow_work_unreg_work_item;
DECLARE_WAIT_QUEUE_HEAD(slow_work_unreg_wq);
DEFINE_MUTEX(slow_work_unreg_sync_lock);

slow_work slow_work_new_thread;

int slow_work_get_ref(slow_work *work)
{
	if (work->ops->get_ref)
		return work->ops->get_ref(work);
	return 0;
}

void slow_work_put_ref(slow_work *work)
{
	if (work->ops->put_ref)
		work->ops->put_ref(work);
}

void slow_work_set_thread_processing(int id, slow_work *work)
{
	if (work)
		slow_work_thread_processing[id] = work->owner;
}

void slow_work_done_thread_processing(int id, slow_work *work)
{
	module *module = slow_work_thread_processing[id];
	slow_work_thread_processing[id] = nullptr;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (slow_work_unreg_work_item == work || (module && slow_work_unreg_module == module))
		wake_up_all(&slow_work_unreg_wq);
}

void slow_work_clear_thread_processing(int id) { slow_work_thread_processing[id] = nullptr; }

int thread_count() { return __atomic_load_n(&slow_work_thread_count, __ATOMIC_SEQ_CST); }
int vslow_executing() { return __atomic_load_n(&vslow_work_executing_count, __ATOMIC_SEQ_CST); }

bool slow_work_available(int vsmax)
{
	return !list_empty(&slow_work_queue) ||
	       (!list_empty(&vslow_work_queue) && vslow_executing() < vsmax);
}

void slow_work_schedule_cull()
{
	mod_timer(&slow_work_cull_timer, round_jiffies(jiffies + SLOW_WORK_CULL_TIMEOUT));
}

// A culled thread leaves only while the queues are empty and it is above the minimum; the
// next cull is scheduled for the next thread.
bool slow_work_cull_thread()
{
	bool do_cull = false;

	spin_lock_irq(&slow_work_queue_lock);
	if (slow_work_cull) {
		slow_work_cull = false;
		if (list_empty(&slow_work_queue) && list_empty(&vslow_work_queue) &&
		    (unsigned)thread_count() > slow_work_min_threads) {
			slow_work_schedule_cull();
			do_cull = true;
		}
	}
	spin_unlock_irq(&slow_work_queue_lock);
	return do_cull;
}

bool slow_work_queues_empty() { return list_empty(&slow_work_queue) && list_empty(&vslow_work_queue); }

void slow_work_queue_new_thread();

// Runs one item: a very slow one if they hold less than their share, else a slow one.
bool slow_work_execute(int id)
{
	unsigned nr_threads = (unsigned)thread_count();
	slow_work *work;
	bool very_slow;

	// Work waits and no thread is idle: start another, if allowed.
	if (!waitqueue_active(&slow_work_thread_wq) && !slow_work_queues_empty() &&
	    nr_threads < slow_work_max_threads && !slow_work_may_not_start_new_thread)
		slow_work_queue_new_thread();

	int vsmax = (int)(nr_threads * vslow_work_proportion / 100);
	if (vsmax > (int)slow_work_max_threads - 1)
		vsmax = (int)slow_work_max_threads - 1;
	if (vsmax < 1)
		vsmax = 1;

	spin_lock_irq(&slow_work_queue_lock);
	if (!list_empty(&vslow_work_queue) && vslow_executing() < vsmax) {
		work = list_entry(vslow_work_queue.next, slow_work, link);
		very_slow = true;
	} else if (!list_empty(&slow_work_queue)) {
		work = list_entry(slow_work_queue.next, slow_work, link);
		very_slow = false;
	} else {
		spin_unlock_irq(&slow_work_queue_lock);
		return false;
	}
	if (very_slow)
		__atomic_add_fetch(&vslow_work_executing_count, 1, __ATOMIC_SEQ_CST);
	BUG_ON(test_and_set_bit(SLOW_WORK_EXECUTING, &work->flags));
	list_del_init(&work->link);
	slow_work_set_thread_processing(id, work);
	spin_unlock_irq(&slow_work_queue_lock);

	// Cleared before the run, so that an enqueue during it promises one more run.
	BUG_ON(!test_and_clear_bit(SLOW_WORK_PENDING, &work->flags));
	if (!test_bit(SLOW_WORK_CANCELLING, &work->flags))
		work->ops->execute(work);

	if (very_slow)
		__atomic_sub_fetch(&vslow_work_executing_count, 1, __ATOMIC_SEQ_CST);
	clear_bit_unlock(SLOW_WORK_EXECUTING, &work->flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&work->flags, SLOW_WORK_EXECUTING);

	// Enqueued while it ran: queue it again, and this run's reference goes with it.
	if (test_bit(SLOW_WORK_PENDING, &work->flags)) {
		spin_lock_irq(&slow_work_queue_lock);
		if (!test_bit(SLOW_WORK_EXECUTING, &work->flags) &&
		    test_and_clear_bit(SLOW_WORK_ENQ_DEFERRED, &work->flags)) {
			if (test_bit(SLOW_WORK_VERY_SLOW, &work->flags))
				list_add_tail(&work->link, &vslow_work_queue);
			else
				list_add_tail(&work->link, &slow_work_queue);
			spin_unlock_irq(&slow_work_queue_lock);
			slow_work_clear_thread_processing(id);
			return true;
		}
		spin_unlock_irq(&slow_work_queue_lock);
	}

	slow_work_put_ref(work);
	slow_work_done_thread_processing(id, work);
	return true;
}

// Under the queue lock: append, and wake an idle thread and, for a queue that was empty, one
// item waiting for its queue to be occupied.
void slow_work_queue_item(slow_work *work)
{
	wait_queue_head_t *wfo_wq;
	list_head *queue;

	if (test_bit(SLOW_WORK_VERY_SLOW, &work->flags)) {
		wfo_wq = &vslow_work_queue_waits_for_occupation;
		queue = &vslow_work_queue;
	} else {
		wfo_wq = &slow_work_queue_waits_for_occupation;
		queue = &slow_work_queue;
	}
	if (list_empty(queue) && waitqueue_active(wfo_wq))
		wake_up(wfo_wq);
	list_add_tail(&work->link, queue);
	wake_up(&slow_work_thread_wq);
}

// The pool's own item, queued without the public enqueue's registered-user assertion: a
// thread still draining the queues after the last user left may ask for one more thread.
// Refused once the threads are told to exit, so that it is never left queued when the last
// one is gone (the next start re-initialises it).
void slow_work_queue_new_thread()
{
	unsigned long flags;

	if (test_and_set_bit_lock(SLOW_WORK_PENDING, &slow_work_new_thread.flags))
		return;
	spin_lock_irqsave(&slow_work_queue_lock, flags);
	if (slow_work_threads_should_exit)
		clear_bit(SLOW_WORK_PENDING, &slow_work_new_thread.flags);
	else if (test_bit(SLOW_WORK_EXECUTING, &slow_work_new_thread.flags))
		set_bit(SLOW_WORK_ENQ_DEFERRED, &slow_work_new_thread.flags);
	else
		slow_work_queue_item(&slow_work_new_thread);
	spin_unlock_irqrestore(&slow_work_queue_lock, flags);
}

void delayed_slow_work_timer(unsigned long data)
{
	auto *work = (slow_work *)data;
	wait_queue_head_t *wfo_wq;
	list_head *queue;
	unsigned long flags;
	bool queued = false, put = false, first = false;

	if (test_bit(SLOW_WORK_VERY_SLOW, &work->flags)) {
		wfo_wq = &vslow_work_queue_waits_for_occupation;
		queue = &vslow_work_queue;
	} else {
		wfo_wq = &slow_work_queue_waits_for_occupation;
		queue = &slow_work_queue;
	}

	spin_lock_irqsave(&slow_work_queue_lock, flags);
	// While cancelling, the canceller finds the delayed bit and drops the timer's reference.
	if (!test_bit(SLOW_WORK_CANCELLING, &work->flags)) {
		clear_bit(SLOW_WORK_DELAYED, &work->flags);
		if (test_bit(SLOW_WORK_EXECUTING, &work->flags)) {
			set_bit(SLOW_WORK_ENQ_DEFERRED, &work->flags);
			put = true;
		} else {
			first = list_empty(queue);
			list_add_tail(&work->link, queue);
			queued = true;
		}
	}
	spin_unlock_irqrestore(&slow_work_queue_lock, flags);

	if (put)
		slow_work_put_ref(work);
	if (first)
		wake_up(wfo_wq);
	if (queued)
		wake_up(&slow_work_thread_wq);
}

int slow_work_thread(void *)
{
	DEFINE_WAIT(wait);
	int id;

	// Items may sleep on disk I/O: the pool stops with the other tasks before a suspend.
	set_freezable();
	set_user_nice(current, -5);

	spin_lock_irq(&slow_work_queue_lock);
	id = (int)find_first_zero_bit(slow_work_ids, SLOW_WORK_THREAD_LIMIT);
	BUG_ON(id < 0 || id >= SLOW_WORK_THREAD_LIMIT);
	__set_bit(id, slow_work_ids);
	spin_unlock_irq(&slow_work_queue_lock);

	snprintf(current->comm, sizeof(current->comm), "kslowd%03u", (unsigned)id);

	for (;;) {
		int vsmax = (int)(vslow_work_proportion * (unsigned)thread_count() / 100);
		prepare_to_wait_exclusive(&slow_work_thread_wq, &wait, TASK_INTERRUPTIBLE);
		if (!freezing(current) && !slow_work_threads_should_exit && !slow_work_available(vsmax) &&
		    !slow_work_cull)
			schedule();
		finish_wait(&slow_work_thread_wq, &wait);
		try_to_freeze();

		vsmax = (int)(vslow_work_proportion * (unsigned)thread_count() / 100);
		if (slow_work_available(vsmax) && slow_work_execute(id)) {
			cond_resched();
			if (slow_work_queues_empty() && (unsigned)thread_count() > slow_work_min_threads)
				slow_work_schedule_cull();
			continue;
		}
		if (slow_work_threads_should_exit)
			break;
		if (slow_work_cull && slow_work_cull_thread())
			break;
	}

	spin_lock_irq(&slow_work_queue_lock);
	__clear_bit(id, slow_work_ids);
	spin_unlock_irq(&slow_work_queue_lock);

	if (__atomic_sub_fetch(&slow_work_thread_count, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&slow_work_last_thread_exited);
	return 0;
}

void slow_work_cull_timeout(unsigned long)
{
	slow_work_cull = true;
	wake_up(&slow_work_thread_wq);
}

void slow_work_oom_timeout(unsigned long) { slow_work_may_not_start_new_thread = false; }

// The new-thread item: runs on a pool thread, so a failure never leaves the pool empty.
void slow_work_new_thread_execute(slow_work *)
{
	if (slow_work_threads_should_exit)
		return;
	if ((unsigned)thread_count() >= slow_work_max_threads)
		return;
	if (!mutex_trylock(&slow_work_user_lock))
		return;

	slow_work_may_not_start_new_thread = true;
	__atomic_add_fetch(&slow_work_thread_count, 1, __ATOMIC_SEQ_CST);
	task_struct *p = kthread_run(slow_work_thread, nullptr, "kslowd");
	if (IS_ERR(p)) {
		printk(KERN_DEBUG "Slow work thread pool: OOM\n");
		BUG_ON(__atomic_sub_fetch(&slow_work_thread_count, 1, __ATOMIC_SEQ_CST) == 0);
		mod_timer(&slow_work_oom_timer, round_jiffies(jiffies + SLOW_WORK_OOM_TIMEOUT));
	} else {
		// Limits the start rate to one thread a jiffy.
		mod_timer(&slow_work_oom_timer, jiffies + 1);
	}
	mutex_unlock(&slow_work_user_lock);
}

const slow_work_ops slow_work_new_thread_ops = {
	.owner = nullptr,
	.get_ref = nullptr,
	.put_ref = nullptr,
	.execute = slow_work_new_thread_execute,
};

int slow_work_wait(void *)
{
	schedule();
	return 0;
}

// Waits until none of the module's items is queued or running.
void slow_work_wait_for_items(module *module)
{
	DECLARE_WAITQUEUE(myself, current);

	mutex_lock(&slow_work_unreg_sync_lock);
	add_wait_queue(&slow_work_unreg_wq, &myself);

	for (;;) {
		bool wait = false;
		set_current_state(TASK_UNINTERRUPTIBLE);
		spin_lock_irq(&slow_work_queue_lock);

		// First the last queued item of the module in each queue.
		for (list_head *l = vslow_work_queue.prev; !wait && l != &vslow_work_queue; l = l->prev) {
			slow_work *work = list_entry(l, slow_work, link);
			if (work->owner == module) {
				slow_work_unreg_work_item = work;
				wait = true;
			}
		}
		for (list_head *l = slow_work_queue.prev; !wait && l != &slow_work_queue; l = l->prev) {
			slow_work *work = list_entry(l, slow_work, link);
			if (work->owner == module) {
				slow_work_unreg_work_item = work;
				wait = true;
			}
		}
		// Then the items threads are running.
		if (!wait) {
			slow_work_unreg_module = module;
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			for (int i = 0; i < SLOW_WORK_THREAD_LIMIT; i++) {
				if (slow_work_thread_processing[i] == module) {
					wait = true;
					break;
				}
			}
		}
		spin_unlock_irq(&slow_work_queue_lock);
		if (!wait)
			break;
		schedule();
		slow_work_unreg_work_item = nullptr;
		slow_work_unreg_module = nullptr;
	}
	__set_current_state(TASK_RUNNING);
	slow_work_unreg_work_item = nullptr;
	slow_work_unreg_module = nullptr;

	remove_wait_queue(&slow_work_unreg_wq, &myself);
	mutex_unlock(&slow_work_unreg_sync_lock);
}
}  // namespace

extern "C" {

int slow_work_enqueue(slow_work *work)
{
	unsigned long flags;
	int ret;

	if (test_bit(SLOW_WORK_CANCELLING, &work->flags))
		return -ECANCELED;

	BUG_ON(slow_work_user_count <= 0);
	BUG_ON(!work);
	BUG_ON(!work->ops);

	// One run is promised for any number of enqueues before it starts.
	if (test_and_set_bit_lock(SLOW_WORK_PENDING, &work->flags))
		return 0;

	spin_lock_irqsave(&slow_work_queue_lock, flags);
	if (test_bit(SLOW_WORK_CANCELLING, &work->flags)) {
		ret = -ECANCELED;
		goto failed;
	}
	// Running now: the running thread queues it again afterwards, with its reference.
	if (test_bit(SLOW_WORK_EXECUTING, &work->flags)) {
		set_bit(SLOW_WORK_ENQ_DEFERRED, &work->flags);
	} else {
		ret = slow_work_get_ref(work);
		if (ret < 0)
			goto failed;
		slow_work_queue_item(work);
	}
	spin_unlock_irqrestore(&slow_work_queue_lock, flags);
	return 0;

failed:
	// Not queued, not armed: the pending bit would promise a run that never comes and
	// swallow every later enqueue.
	clear_bit(SLOW_WORK_PENDING, &work->flags);
	spin_unlock_irqrestore(&slow_work_queue_lock, flags);
	return ret;
}
EXPORT_SYMBOL(slow_work_enqueue);

int delayed_slow_work_enqueue(delayed_slow_work *dwork, unsigned long delay)
{
	slow_work *work = &dwork->work;
	unsigned long flags;
	int ret;

	if (delay == 0)
		return slow_work_enqueue(work);

	BUG_ON(slow_work_user_count <= 0);
	BUG_ON(!work->ops);

	if (test_bit(SLOW_WORK_CANCELLING, &work->flags))
		return -ECANCELED;
	if (test_and_set_bit_lock(SLOW_WORK_PENDING, &work->flags))
		return 0;

	spin_lock_irqsave(&slow_work_queue_lock, flags);
	if (test_bit(SLOW_WORK_CANCELLING, &work->flags)) {
		ret = -ECANCELED;
		goto failed;
	}
	ret = slow_work_get_ref(work);
	if (ret < 0)
		goto failed;
	BUG_ON(test_and_set_bit(SLOW_WORK_DELAYED, &work->flags));
	dwork->timer.expires = jiffies + delay;
	dwork->timer.data = (unsigned long)work;
	dwork->timer.function = delayed_slow_work_timer;
	add_timer(&dwork->timer);
	spin_unlock_irqrestore(&slow_work_queue_lock, flags);
	return 0;

failed:
	// Not queued, not armed: the pending bit would promise a run that never comes and
	// swallow every later enqueue.
	clear_bit(SLOW_WORK_PENDING, &work->flags);
	spin_unlock_irqrestore(&slow_work_queue_lock, flags);
	return ret;
}
EXPORT_SYMBOL(delayed_slow_work_enqueue);

void slow_work_cancel(slow_work *work)
{
	bool wait = true, put = false;

	set_bit(SLOW_WORK_CANCELLING, &work->flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	// The delayed bit is set only on items inside a delayed_slow_work.
	if (test_bit(SLOW_WORK_DELAYED, &work->flags)) {
		delayed_slow_work *dwork = container_of(work, delayed_slow_work, work);
		del_timer_sync(&dwork->timer);
	}

	spin_lock_irq(&slow_work_queue_lock);
	if (test_bit(SLOW_WORK_DELAYED, &work->flags)) {
		// The timer never fired: it held the reference.
		clear_bit(SLOW_WORK_DELAYED, &work->flags);
		clear_bit(SLOW_WORK_PENDING, &work->flags);
		put = true;
	} else if (test_bit(SLOW_WORK_PENDING, &work->flags) && !list_empty(&work->link)) {
		// Queued and not running: nothing to wait for.
		list_del_init(&work->link);
		wait = false;
		put = true;
		clear_bit(SLOW_WORK_PENDING, &work->flags);
	} else if (test_and_clear_bit(SLOW_WORK_ENQ_DEFERRED, &work->flags)) {
		clear_bit(SLOW_WORK_PENDING, &work->flags);
	}
	spin_unlock_irq(&slow_work_queue_lock);

	if (wait && test_bit(SLOW_WORK_EXECUTING, &work->flags))
		out_of_line_wait_on_bit(&work->flags, SLOW_WORK_EXECUTING, slow_work_wait, TASK_UNINTERRUPTIBLE);

	clear_bit(SLOW_WORK_CANCELLING, &work->flags);
	if (put)
		slow_work_put_ref(work);
}
EXPORT_SYMBOL(slow_work_cancel);

bool slow_work_sleep_till_thread_needed(slow_work *work, signed long *timeout)
{
	wait_queue_head_t *wfo_wq;
	list_head *queue;
	DEFINE_WAIT(wait);

	if (test_bit(SLOW_WORK_VERY_SLOW, &work->flags)) {
		wfo_wq = &vslow_work_queue_waits_for_occupation;
		queue = &vslow_work_queue;
	} else {
		wfo_wq = &slow_work_queue_waits_for_occupation;
		queue = &slow_work_queue;
	}
	if (!list_empty(queue))
		return true;

	add_wait_queue_exclusive(wfo_wq, &wait);
	if (list_empty(queue))
		*timeout = schedule_timeout(*timeout);
	finish_wait(wfo_wq, &wait);

	return !list_empty(queue);
}
EXPORT_SYMBOL(slow_work_sleep_till_thread_needed);

int slow_work_register_user(module *owner)
{
	(void)owner;
	task_struct *p = nullptr;
	unsigned loop = 0;

	mutex_lock(&slow_work_user_lock);
	if (slow_work_user_count == 0) {
		printk(KERN_NOTICE "Slow work thread pool: Starting up\n");
		init_completion(&slow_work_last_thread_exited);
		slow_work_threads_should_exit = false;
		slow_work_init(&slow_work_new_thread, &slow_work_new_thread_ops);
		slow_work_may_not_start_new_thread = false;
		slow_work_cull = false;

		for (loop = 0; loop < slow_work_min_threads; loop++) {
			__atomic_add_fetch(&slow_work_thread_count, 1, __ATOMIC_SEQ_CST);
			p = kthread_run(slow_work_thread, nullptr, "kslowd");
			if (IS_ERR(p))
				goto error;
		}
		printk(KERN_NOTICE "Slow work thread pool: Ready\n");
	}
	slow_work_user_count++;
	mutex_unlock(&slow_work_user_lock);
	return 0;

error:
	if (__atomic_sub_fetch(&slow_work_thread_count, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&slow_work_last_thread_exited);
	if (loop > 0) {
		printk(KERN_ERR "Slow work thread pool: Aborting startup on ENOMEM\n");
		slow_work_threads_should_exit = true;
		wake_up_all(&slow_work_thread_wq);
		wait_for_completion(&slow_work_last_thread_exited);
		printk(KERN_ERR "Slow work thread pool: Aborted\n");
	}
	mutex_unlock(&slow_work_user_lock);
	return PTR_ERR(p);
}
EXPORT_SYMBOL(slow_work_register_user);

void slow_work_unregister_user(module *owner)
{
	if (owner)
		slow_work_wait_for_items(owner);

	mutex_lock(&slow_work_user_lock);
	BUG_ON(slow_work_user_count <= 0);
	slow_work_user_count--;
	if (slow_work_user_count == 0) {
		printk(KERN_NOTICE "Slow work thread pool: Shutting down\n");
		// Under the queue lock: the new-thread item is queued only before this.
		spin_lock_irq(&slow_work_queue_lock);
		slow_work_threads_should_exit = true;
		spin_unlock_irq(&slow_work_queue_lock);
		del_timer_sync(&slow_work_cull_timer);
		del_timer_sync(&slow_work_oom_timer);
		wake_up_all(&slow_work_thread_wq);
		wait_for_completion(&slow_work_last_thread_exited);
		printk(KERN_NOTICE "Slow work thread pool: Shut down complete\n");
	}
	mutex_unlock(&slow_work_user_lock);
}
EXPORT_SYMBOL(slow_work_unregister_user);

int slow_work_min_threads_sysctl(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				 loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;

	mutex_lock(&slow_work_user_lock);
	int n = 0;
	if (slow_work_user_count > 0)
		n = thread_count() - (int)slow_work_min_threads;
	mutex_unlock(&slow_work_user_lock);
	// Queued after the unlock: the new-thread item only tries this lock, and a pool thread
	// picking it up at once would otherwise find it held and start nothing.
	if (n < 0 && !slow_work_may_not_start_new_thread)
		slow_work_queue_new_thread();
	else if (n > 0)
		slow_work_schedule_cull();
	return 0;
}

int slow_work_max_threads_sysctl(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				 loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;

	mutex_lock(&slow_work_user_lock);
	if (slow_work_user_count > 0 && (unsigned)thread_count() > slow_work_max_threads)
		slow_work_schedule_cull();
	mutex_unlock(&slow_work_user_lock);
	return 0;
}

ctl_table slow_work_sysctls[] = {
	{
		.procname = "min-threads",
		.data = &slow_work_min_threads,
		.maxlen = sizeof(unsigned),
		.mode = 0644,
		.proc_handler = slow_work_min_threads_sysctl,
		.extra1 = &slow_work_min_min_threads,
		.extra2 = &slow_work_max_threads,
	},
	{
		.procname = "max-threads",
		.data = &slow_work_max_threads,
		.maxlen = sizeof(unsigned),
		.mode = 0644,
		.proc_handler = slow_work_max_threads_sysctl,
		.extra1 = &slow_work_min_threads,
		.extra2 = &slow_work_max_max_threads,
	},
	{
		.procname = "vslow-percentage",
		.data = &vslow_work_proportion,
		.maxlen = sizeof(unsigned),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &slow_work_min_vslow,
		.extra2 = &slow_work_max_vslow,
	},
	{},
};

int init_slow_work(void)
{
	unsigned nr_cpus = num_possible_cpus();

	if (slow_work_max_threads < nr_cpus)
		slow_work_max_threads = nr_cpus;
	if (slow_work_max_max_threads < nr_cpus * 2)
		slow_work_max_max_threads = nr_cpus * 2;
	setup_timer(&slow_work_cull_timer, slow_work_cull_timeout, 0);
	setup_timer(&slow_work_oom_timer, slow_work_oom_timeout, 0);
	return 0;
}
}

subsys_initcall(init_slow_work);
