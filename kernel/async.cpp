// Asynchronous function calls: a manager thread grows a pool of workers that run queued calls
// beside the caller; cookies handed out in order let callers wait for everything before a point.
#include <quorv/async.h>
#include <quorv/bug.h>
#include <quorv/delay.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/timekeeping.h>

extern "C" {
async_cookie_t next_cookie = 1;
LIST_HEAD(async_pending);
LIST_HEAD(async_running);
DEFINE_SPINLOCK(async_lock);
DECLARE_WAIT_QUEUE_HEAD(async_new);
DECLARE_WAIT_QUEUE_HEAD(async_done);
int entry_count;
int thread_count;
int async_enabled;
}

namespace {
bool async_debug() { return initcall_debug && system_state == SYSTEM_BOOTING; }

// The cookie the next call will get (64 bits: read under the lock, never torn).
async_cookie_t async_next_cookie()
{
	unsigned long flags;
	spin_lock_irqsave(&async_lock, flags);
	async_cookie_t ret = next_cookie;
	spin_unlock_irqrestore(&async_lock, flags);
	return ret;
}

// The lowest cookie still in progress in a domain: running entries start in cookie order, so
// the first running one is the lowest; else the domain's first pending one; else none at all.
async_cookie_t lowest_in_progress(list_head *running)
{
	unsigned long flags;
	async_cookie_t ret = next_cookie;

	spin_lock_irqsave(&async_lock, flags);
	if (!list_empty(running)) {
		ret = list_first_entry(running, async_entry, list)->cookie;
	} else {
		for (async_entry *entry : list_entries(&async_pending, &async_entry::list)) {
			if (entry->running == running) {
				ret = entry->cookie;
				break;
			}
		}
	}
	spin_unlock_irqrestore(&async_lock, flags);
	return ret;
}

void run_one_entry()
{
	unsigned long flags;

	spin_lock_irqsave(&async_lock, flags);
	if (list_empty(&async_pending)) {
		spin_unlock_irqrestore(&async_lock, flags);
		return;
	}
	async_entry *entry = list_first_entry(&async_pending, async_entry, list);
	list_move_tail(&entry->list, entry->running);
	spin_unlock_irqrestore(&async_lock, flags);

	async_cookie_t cookie = entry->cookie;
	async_func_ptr *func = entry->func;
	s64 calltime = 0;
	if (async_debug()) {
		printk("calling  %lli_%pF @ %i\n", (long long)cookie, (void *)func, current->pid);
		calltime = ktime_get_ns();
	}
	func(entry->data, cookie);
	if (async_debug()) {
		long long delta = (ktime_get_ns() - calltime) >> 10;
		printk("initcall %lli_%pF returned 0 after %lld usecs\n", (long long)cookie, (void *)func, delta);
	}

	spin_lock_irqsave(&async_lock, flags);
	list_del(&entry->list);
	kfree(entry);
	__atomic_sub_fetch(&entry_count, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irqrestore(&async_lock, flags);

	wake_up(&async_done);
}

async_cookie_t __async_schedule(async_func_ptr *ptr, void *data, list_head *running)
{
	unsigned long flags;
	async_cookie_t newcookie;

	auto *entry = (async_entry *)kzalloc(sizeof(async_entry), GFP_ATOMIC);
	// No pool yet, no memory, or too much outstanding: run it here and now.
	if (!async_enabled || !entry || __atomic_load_n(&entry_count, __ATOMIC_SEQ_CST) >= ASYNC_MAX_WORK) {
		kfree(entry);
		spin_lock_irqsave(&async_lock, flags);
		newcookie = next_cookie++;
		spin_unlock_irqrestore(&async_lock, flags);
		ptr(data, newcookie);
		return newcookie;
	}
	entry->func = ptr;
	entry->data = data;
	entry->running = running;

	spin_lock_irqsave(&async_lock, flags);
	newcookie = entry->cookie = next_cookie++;
	list_add_tail(&entry->list, &async_pending);
	__atomic_add_fetch(&entry_count, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irqrestore(&async_lock, flags);
	wake_up(&async_new);
	return newcookie;
}

int async_thread(void *)
{
	DECLARE_WAITQUEUE(wq, current);
	add_wait_queue(&async_new, &wq);

	while (!kthread_should_stop()) {
		long ret = HZ;
		set_current_state(TASK_INTERRUPTIBLE);
		if (!list_empty(&async_pending)) {
			__set_current_state(TASK_RUNNING);
			run_one_entry();
		} else {
			ret = schedule_timeout(HZ);
		}
		if (ret == 0) {
			// Idle for a second: leave, unless work came in just as the time ran out.
			__atomic_sub_fetch(&thread_count, 1, __ATOMIC_SEQ_CST);
			if (list_empty(&async_pending)) {
				remove_wait_queue(&async_new, &wq);
				return 0;
			}
			__atomic_add_fetch(&thread_count, 1, __ATOMIC_SEQ_CST);
		}
	}
	__set_current_state(TASK_RUNNING);
	__atomic_sub_fetch(&thread_count, 1, __ATOMIC_SEQ_CST);
	remove_wait_queue(&async_new, &wq);
	return 0;
}

int async_manager_thread(void *)
{
	DECLARE_WAITQUEUE(wq, current);
	add_wait_queue(&async_new, &wq);

	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		int tc = __atomic_load_n(&thread_count, __ATOMIC_SEQ_CST);
		int ec = __atomic_load_n(&entry_count, __ATOMIC_SEQ_CST);
		while (tc < ec && tc < ASYNC_MAX_THREADS && !kthread_should_stop()) {
			// Counted before it runs, so that an idle exit never sees a negative count.
			__atomic_add_fetch(&thread_count, 1, __ATOMIC_SEQ_CST);
			if (IS_ERR(kthread_run(async_thread, nullptr, "async/%i", tc))) {
				__atomic_sub_fetch(&thread_count, 1, __ATOMIC_SEQ_CST);
				msleep(100);
				continue;
			}
			tc++;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&async_new, &wq);
	return 0;
}
}  // namespace

extern "C" {

async_cookie_t async_schedule(async_func_ptr *ptr, void *data)
{
	return __async_schedule(ptr, data, &async_running);
}
EXPORT_SYMBOL(async_schedule);

async_cookie_t async_schedule_domain(async_func_ptr *ptr, void *data, list_head *running)
{
	return __async_schedule(ptr, data, running);
}
EXPORT_SYMBOL(async_schedule_domain);

void async_synchronize_cookie_domain(async_cookie_t cookie, list_head *running)
{
	s64 starttime = 0;

	// A cookie not handed out yet means every call so far; calls made from now on are not
	// waited for (they could keep the caller waiting for ever).
	async_cookie_t next = async_next_cookie();
	if (cookie > next)
		cookie = next;

	if (async_debug()) {
		printk("async_waiting @ %i\n", current->pid);
		starttime = ktime_get_ns();
	}
	wait_event(async_done, lowest_in_progress(running) >= cookie);
	if (async_debug()) {
		long long delta = (ktime_get_ns() - starttime) >> 10;
		printk("async_continuing @ %i after %lli usec\n", current->pid, delta);
	}
}
EXPORT_SYMBOL(async_synchronize_cookie_domain);

void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_running);
}
EXPORT_SYMBOL(async_synchronize_cookie);

void async_synchronize_full_domain(list_head *list)
{
	async_synchronize_cookie_domain(async_next_cookie(), list);
}
EXPORT_SYMBOL(async_synchronize_full_domain);

// The default domain in cookie order first; then whatever the calls queued meanwhile, and the
// calls of other domains, until nothing is left anywhere.
void async_synchronize_full(void)
{
	async_synchronize_cookie(async_next_cookie());
	wait_event(async_done, __atomic_load_n(&entry_count, __ATOMIC_SEQ_CST) == 0);
}
EXPORT_SYMBOL(async_synchronize_full);

int async_init(void)
{
	async_enabled = !IS_ERR(kthread_run(async_manager_thread, nullptr, "async/mgr"));
	WARN_ON(!async_enabled);
	return 0;
}
}

core_initcall(async_init);
