// Reader-writer semaphore: single atomic additions on a biased count in the fast paths,
// a FIFO of waiters that the releasers hand the lock to directly.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <stddef.h>

// Low 16 bits: active lockers; each holding writer and each waiter lowers the whole by 0x10000.
#define RWSEM_UNLOCKED_VALUE 0x00000000L
#define RWSEM_ACTIVE_BIAS 0x00000001L
#define RWSEM_ACTIVE_MASK 0x0000ffffL
#define RWSEM_WAITING_BIAS (-0x00010000L)
#define RWSEM_ACTIVE_READ_BIAS RWSEM_ACTIVE_BIAS
#define RWSEM_ACTIVE_WRITE_BIAS (RWSEM_WAITING_BIAS + RWSEM_ACTIVE_BIAS)

#define RWSEM_WAITING_FOR_READ 0x00000001
#define RWSEM_WAITING_FOR_WRITE 0x00000002

extern "C" {
struct lock_class_key;
struct task_struct;

struct rw_semaphore {
	signed long count;
	spinlock_t wait_lock;
	list_head wait_list;
};
static_assert(sizeof(rw_semaphore) == 16 && offsetof(rw_semaphore, count) == 0);

// Lives on the sleeper's stack; the waker clears task when it grants the lock.
struct rwsem_waiter {
	list_head list;
	task_struct *task;
	unsigned int flags;
};

void __init_rwsem(rw_semaphore *sem, const char *name, lock_class_key *key);
void down_read(rw_semaphore *sem);
void down_write(rw_semaphore *sem);
int down_read_trylock(rw_semaphore *sem);
int down_write_trylock(rw_semaphore *sem);
void up_read(rw_semaphore *sem);
void up_write(rw_semaphore *sem);
void downgrade_write(rw_semaphore *sem);

// Slow paths, entered only through the register-preserving stubs of the fast paths.
rw_semaphore *rwsem_down_read_failed(rw_semaphore *sem);
rw_semaphore *rwsem_down_write_failed(rw_semaphore *sem);
rw_semaphore *rwsem_wake(rw_semaphore *sem);
rw_semaphore *rwsem_downgrade_wake(rw_semaphore *sem);
}

#define __RWSEM_INITIALIZER(name)                                                     \
	{ .count = RWSEM_UNLOCKED_VALUE, .wait_lock = __SPIN_LOCK_UNLOCKED((name).wait_lock), \
	  .wait_list = LIST_HEAD_INIT((name).wait_list) }
#define DECLARE_RWSEM(name) rw_semaphore name = __RWSEM_INITIALIZER(name)
#define init_rwsem(sem) __init_rwsem((sem), #sem, nullptr)
#define down_read_nested(sem, subclass) down_read(sem)
#define down_write_nested(sem, subclass) down_write(sem)

inline int rwsem_is_locked(const rw_semaphore *sem) { return READ_ONCE(sem->count) != 0; }
