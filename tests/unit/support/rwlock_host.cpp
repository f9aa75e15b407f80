// Host versions of the rwlock slow paths: give the count back, wait until it could
// succeed, retry. Entered like the image's routines with the lock in EAX.
#include "lock_slowpath_host.h"

#include <quorv/spinlock.h>

extern "C" {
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
}

HOST_REGISTER_THUNK(__read_lock_failed, host_read_lock_failed);
HOST_REGISTER_THUNK(__write_lock_failed, host_write_lock_failed);
