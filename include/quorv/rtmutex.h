// Sleeping locks with priority inheritance: a blocked task lends its priority to the owner,
// along the chain of owners that are blocked themselves.
#pragma once

#include <quorv/compiler.h>
#include <quorv/plist.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

// Flag bits in the low bits of rt_mutex::owner.
#define RT_MUTEX_OWNER_PENDING 1UL  // handed over by an unlock, new owner has not run yet
#define RT_MUTEX_HAS_WAITERS 2UL    // keeps the fast paths away while tasks are queued
#define RT_MUTEX_OWNER_MASKALL 3UL

extern "C" {
struct task_struct;
struct hrtimer_sleeper;

struct rt_mutex {
	spinlock_t wait_lock;
	plist_head wait_list;  // waiters by priority
	task_struct *owner;    // with the flag bits above; null when unlocked
};

// Lives on the blocked task's stack while it waits.
struct rt_mutex_waiter {
	plist_node list_entry;     // in the lock's wait_list
	plist_node pi_list_entry;  // in the owner's pi_waiters while this is the top waiter
	task_struct *task;         // cleared when the waiter is made pending owner
	rt_mutex *lock;
};

extern int max_lock_depth;

void __rt_mutex_init(rt_mutex *lock, const char *name);
void rt_mutex_destroy(rt_mutex *lock);

void rt_mutex_lock(rt_mutex *lock);
int rt_mutex_lock_interruptible(rt_mutex *lock, int detect_deadlock);
int rt_mutex_timed_lock(rt_mutex *lock, hrtimer_sleeper *timeout, int detect_deadlock);
int rt_mutex_trylock(rt_mutex *lock);
void rt_mutex_unlock(rt_mutex *lock);

int rt_mutex_getprio(task_struct *task);
void rt_mutex_adjust_prio(task_struct *task);
void rt_mutex_adjust_pi(task_struct *task);

// Proxy operations of the priority-inheritance futexes.
void rt_mutex_init_proxy_locked(rt_mutex *lock, task_struct *proxy_owner);
void rt_mutex_proxy_unlock(rt_mutex *lock, task_struct *proxy_owner);
int rt_mutex_start_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task,
			      int detect_deadlock);
int rt_mutex_finish_proxy_lock(rt_mutex *lock, hrtimer_sleeper *to, rt_mutex_waiter *waiter,
			       int detect_deadlock);
task_struct *rt_mutex_next_owner(rt_mutex *lock);
}

#define __RT_MUTEX_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.wait_lock), PLIST_HEAD_INIT(name.wait_list), nullptr }
#define DEFINE_RT_MUTEX(name) rt_mutex name = __RT_MUTEX_INITIALIZER(name)
#define rt_mutex_init(lock) __rt_mutex_init(lock, #lock)

inline task_struct *rt_mutex_owner(const rt_mutex *lock)
{
	return (task_struct *)((unsigned long)READ_ONCE(lock->owner) & ~RT_MUTEX_OWNER_MASKALL);
}
inline bool rt_mutex_is_locked(const rt_mutex *lock) { return READ_ONCE(lock->owner) != nullptr; }
