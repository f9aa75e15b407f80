// Sleeping single-owner lock: an atomic count for the uncontended case, a FIFO of sleepers
// behind it, and optimistic spinning while the owner runs.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <stddef.h>

extern "C" {
struct lock_class_key;
struct thread_info;
struct task_struct;

struct mutex {
	atomic_t count;  // 1 free, 0 held, negative held with possible waiters
	spinlock_t wait_lock;
	list_head wait_list;
	thread_info *owner;  // advisory: whom a spinner watches
};
static_assert(sizeof(mutex) == 20);
static_assert(offsetof(mutex, wait_list) == 8 && offsetof(mutex, owner) == 16);

// Lives on the sleeper's stack while it waits.
struct mutex_waiter {
	list_head list;
	task_struct *task;
};

void __mutex_init(mutex *lock, const char *name, lock_class_key *key);
void mutex_lock(mutex *lock);
int __must_check mutex_lock_interruptible(mutex *lock);
int __must_check mutex_lock_killable(mutex *lock);
int mutex_trylock(mutex *lock);
void mutex_unlock(mutex *lock);
int atomic_dec_and_mutex_lock(atomic_t *cnt, mutex *lock);
}

#define __MUTEX_INITIALIZER(name)                                                  \
	{ .count = ATOMIC_INIT(1), .wait_lock = __SPIN_LOCK_UNLOCKED(name.wait_lock), \
	  .wait_list = LIST_HEAD_INIT(name.wait_list), .owner = nullptr }
#define DEFINE_MUTEX(name) mutex name = __MUTEX_INITIALIZER(name)
#define mutex_init(m) __mutex_init((m), #m, nullptr)
#define mutex_lock_nested(m, subclass) mutex_lock(m)

inline int mutex_is_locked(const mutex *lock) { return READ_ONCE(lock->count.counter) != 1; }

// Holds a mutex for one scope.
class mutex_guard {
public:
	explicit mutex_guard(mutex *lock) : lock_(lock) { mutex_lock(lock_); }
	~mutex_guard() { mutex_unlock(lock_); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	mutex *lock_;
};
