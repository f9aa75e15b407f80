// The x86 fast paths of the rw-semaphore: one locked instruction each, the slow paths
// reached through stubs that take the semaphore in EAX and keep the other registers.
#pragma once

#include <quorv/rwsem.h>

extern "C" {
void call_rwsem_down_read_failed(void);
void call_rwsem_down_write_failed(void);
void call_rwsem_wake(void);
void call_rwsem_downgrade_wake(void);
}

__always_inline void __down_read(rw_semaphore *sem)
{
	__asm__ __volatile__("lock; incl (%%eax)\n\t"
			     "jns 1f\n\t"
			     "call call_rwsem_down_read_failed\n"
			     "1:"
			     : "+m"(sem->count)
			     : "a"(sem)
			     : "memory", "cc");
}

__always_inline void __down_write(rw_semaphore *sem)
{
	long tmp;
	__asm__ __volatile__("lock; xaddl %%edx, (%%eax)\n\t"
			     "testl %%edx, %%edx\n\t"
			     "jz 1f\n\t"
			     "call call_rwsem_down_write_failed\n"
			     "1:"
			     : "+m"(sem->count), "=d"(tmp)
			     : "a"(sem), "1"(RWSEM_ACTIVE_WRITE_BIAS)
			     : "memory", "cc");
}

// The stub gets the old count in EDX and wakes only if this was the last active locker.
__always_inline void __up_read(rw_semaphore *sem)
{
	long tmp;
	__asm__ __volatile__("lock; xaddl %%edx, (%%eax)\n\t"
			     "jns 1f\n\t"
			     "call call_rwsem_wake\n"
			     "1:"
			     : "+m"(sem->count), "=d"(tmp)
			     : "a"(sem), "1"(-RWSEM_ACTIVE_READ_BIAS)
			     : "memory", "cc");
}

__always_inline void __up_write(rw_semaphore *sem)
{
	long tmp;
	__asm__ __volatile__("lock; xaddl %%edx, (%%eax)\n\t"
			     "jz 1f\n\t"
			     "call call_rwsem_wake\n"
			     "1:"
			     : "+m"(sem->count), "=d"(tmp)
			     : "a"(sem), "1"(-RWSEM_ACTIVE_WRITE_BIAS)
			     : "memory", "cc");
}

// The writer becomes one active reader.
__always_inline void __downgrade_write(rw_semaphore *sem)
{
	__asm__ __volatile__("lock; addl %2, (%%eax)\n\t"
			     "jns 1f\n\t"
			     "call call_rwsem_downgrade_wake\n"
			     "1:"
			     : "+m"(sem->count)
			     : "a"(sem), "i"(-RWSEM_WAITING_BIAS)
			     : "memory", "cc");
}
