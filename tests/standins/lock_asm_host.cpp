// Host versions of the lock slow paths that the image writes in assembly with register
// conventions: the logic is C++, a thunk keeps every register the inline fast paths expect.
#include "lock_slowpath_host.h"

#include <quorv/rwsem.h>
#include <quorv/spinlock.h>

extern "C" {
rwlock_t *host_read_lock_failed(rwlock_t *rw, unsigned long);
rwlock_t *host_write_lock_failed(rwlock_t *rw, unsigned long);
rw_semaphore *host_call_rwsem_wake(rw_semaphore *sem, unsigned long edx);

// Read and write lock slow paths: give the count back, wait until it could succeed, retry.
__attribute__((used)) rwlock_t *host_read_lock_failed(rwlock_t *rw, unsigned long)
{
	for (;;) {
		__atomic_add_fetch(&rw->lock, 1, __ATOMIC_SEQ_CST);
		while ((int)READ_ONCE(rw->lock) < 1)
			__asm__ __volatile__("rep; nop" : : : "memory");
		if ((int)__atomic_sub_fetch(&rw->lock, 1, __ATOMIC_SEQ_CST) >= 0)
			return rw;
	}
}

__attribute__((used)) rwlock_t *host_write_lock_failed(rwlock_t *rw, unsigned long)
{
	for (;;) {
		__atomic_add_fetch(&rw->lock, RW_LOCK_BIAS, __ATOMIC_SEQ_CST);
		while (READ_ONCE(rw->lock) != RW_LOCK_BIAS)
			__asm__ __volatile__("rep; nop" : : : "memory");
		if (__atomic_sub_fetch(&rw->lock, RW_LOCK_BIAS, __ATOMIC_SEQ_CST) == 0)
			return rw;
	}
}

// The rw-semaphore wake-up: DX held the active count before the release, and while other
// lockers are active they do the wake-up.
__attribute__((used)) rw_semaphore *host_call_rwsem_wake(rw_semaphore *sem, unsigned long edx)
{
	if ((unsigned short)(edx - 1) != 0)
		return sem;
	return rwsem_wake(sem);
}
}

HOST_REGISTER_THUNK(__read_lock_failed, host_read_lock_failed);
HOST_REGISTER_THUNK(__write_lock_failed, host_write_lock_failed);
HOST_REGISTER_THUNK(call_rwsem_down_read_failed, rwsem_down_read_failed);
HOST_REGISTER_THUNK(call_rwsem_down_write_failed, rwsem_down_write_failed);
HOST_REGISTER_THUNK(call_rwsem_wake, host_call_rwsem_wake);
HOST_REGISTER_THUNK(call_rwsem_downgrade_wake, rwsem_downgrade_wake);
