// Counting semaphore: free units under an internal spinlock; a released unit goes straight
// to the longest waiter.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>

extern "C" {
struct task_struct;

struct semaphore {
	spinlock_t lock;
	unsigned int count;  // free units
	list_head wait_list;
};
static_assert(sizeof(semaphore) == 16);

// Lives on the sleeper's stack; up is set by the task that handed over a unit.
struct semaphore_waiter {
	list_head list;
	task_struct *task;
	int up;
};

void down(semaphore *sem);
int __must_check down_interruptible(semaphore *sem);
int __must_check down_killable(semaphore *sem);
int __must_check down_trylock(semaphore *sem);
int __must_check down_timeout(semaphore *sem, long jiffies);
void up(semaphore *sem);
}

#define __SEMAPHORE_INITIALIZER(name, n) \
	{ .lock = __SPIN_LOCK_UNLOCKED((name).lock), .count = (n), .wait_list = LIST_HEAD_INIT((name).wait_list) }
#define DEFINE_SEMAPHORE(name) semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

inline void sema_init(semaphore *sem, int val)
{
	spin_lock_init(&sem->lock);
	sem->count = val;
	INIT_LIST_HEAD(&sem->wait_list);
}
inline void init_MUTEX(semaphore *sem) { sema_init(sem, 1); }
inline void init_MUTEX_LOCKED(semaphore *sem) { sema_init(sem, 0); }
