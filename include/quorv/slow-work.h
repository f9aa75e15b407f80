// The slow-work pool: long-running items (slow, or very slow with a bounded share of the
// threads) on a pool of "kslowd%03u" threads that exists while a user is registered.
#pragma once

#include <quorv/list.h>
#include <quorv/sysctl.h>
#include <quorv/timer.h>

extern "C" {
struct module;
struct slow_work;

struct slow_work_ops {
	module *owner;
	int (*get_ref)(slow_work *work);   // may be null; negative refuses the enqueue
	void (*put_ref)(slow_work *work);  // may be null
	void (*execute)(slow_work *work);
};

struct slow_work {
	module *owner;           // whose items an unregistering user waits for
	unsigned long flags;
	const slow_work_ops *ops;
	list_head link;          // in a queue
};

// Bits of slow_work::flags.
#define SLOW_WORK_PENDING 0       // queued, deferred or timer armed; cleared just before running
#define SLOW_WORK_EXECUTING 1     // a thread runs it
#define SLOW_WORK_ENQ_DEFERRED 2  // enqueued while running: the running thread requeues it
#define SLOW_WORK_VERY_SLOW 3
#define SLOW_WORK_CANCELLING 4
#define SLOW_WORK_DELAYED 5       // its timer is armed

struct delayed_slow_work {
	slow_work work;
	timer_list timer;
};

// Thread ids, and so threads, at most.
#define SLOW_WORK_THREAD_LIMIT 255

// The tunables (files of the "slow-work" directory).
extern unsigned slow_work_min_threads;
extern unsigned slow_work_max_threads;
extern unsigned vslow_work_proportion;
extern unsigned slow_work_max_max_threads;
// Threads, very slow items running, and registered users.
extern int slow_work_thread_count;
extern int vslow_work_executing_count;
extern int slow_work_user_count;

int slow_work_register_user(module *owner);
// Waits for the module's items (none given: none) first; the last user stops the pool.
void slow_work_unregister_user(module *owner);
// 0; -ECANCELED while the item is being cancelled; or get_ref's error.
int slow_work_enqueue(slow_work *work);
int delayed_slow_work_enqueue(delayed_slow_work *dwork, unsigned long delay);
// Returns when the item is neither queued, armed nor running.
void slow_work_cancel(slow_work *work);
// For an item that runs long: true when its queue is not empty (another item waits). The
// caller sets its task state first; the remaining time is written back.
bool slow_work_sleep_till_thread_needed(slow_work *work, signed long *timeout);
// Raises the thread limits to what the possible CPUs need (a subsystem-level initcall).
int init_slow_work(void);

// The text handlers of min-threads and max-threads: the pool follows a new bound at once.
int slow_work_min_threads_sysctl(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				 loff_t *ppos);
int slow_work_max_threads_sysctl(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				 loff_t *ppos);
// The entries of the "slow-work" directory (mode 0555) under "kernel".
extern ctl_table slow_work_sysctls[];
}

inline void slow_work_init(slow_work *work, const slow_work_ops *ops)
{
	work->flags = 0;
	work->ops = ops;
	INIT_LIST_HEAD(&work->link);
}

inline void vslow_work_init(slow_work *work, const slow_work_ops *ops)
{
	work->flags = 1UL << SLOW_WORK_VERY_SLOW;
	work->ops = ops;
	INIT_LIST_HEAD(&work->link);
}

inline void delayed_slow_work_init(delayed_slow_work *dwork, const slow_work_ops *ops)
{
	init_timer(&dwork->timer);
	slow_work_init(&dwork->work, ops);
}

inline void delayed_vslow_work_init(delayed_slow_work *dwork, const slow_work_ops *ops)
{
	init_timer(&dwork->timer);
	vslow_work_init(&dwork->work, ops);
}
