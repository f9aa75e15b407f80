// The x86 lock words: the ticket spinlock and the biased reader-writer counter.
#pragma once

#include <asm/alternative.h>
#include <quorv/compiler.h>
#include <quorv/spinlock_types.h>

#define TICKET_SHIFT 8
#define TICKET_MASK 0xff

extern "C" {
// Out-of-line slow paths of the rwlock; the lock pointer comes in EAX, every register is kept.
void __read_lock_failed(void);
void __write_lock_failed(void);
}

inline int __raw_spin_is_locked(const raw_spinlock_t *lock)
{
	unsigned int v = READ_ONCE(lock->slock);
	return ((v >> TICKET_SHIFT) ^ v) & TICKET_MASK ? 1 : 0;
}

// More than the owner holds a ticket.
inline int __raw_spin_is_contended(const raw_spinlock_t *lock)
{
	unsigned int v = READ_ONCE(lock->slock);
	return (((v >> TICKET_SHIFT) - v) & TICKET_MASK) > 1;
}

// Take the next ticket with one locked exchange-and-add, then wait for the owner byte to
// reach it, rereading only that byte.
__always_inline void __raw_spin_lock(raw_spinlock_t *lock)
{
	short inc = 0x0100;
	__asm__ __volatile__(LOCK_PREFIX "xaddw %w0, %1\n"
			     "1:\tcmpb %h0, %b0\n\t"
			     "je 2f\n\t"
			     "rep; nop\n\t"
			     "movb %1, %b0\n\t"
			     "jmp 1b\n"
			     "2:"
			     : "+Q"(inc), "+m"(lock->slock)
			     :
			     : "memory", "cc");
}

// Only a free lock with no ticket pending can be taken; the exchange must see the value read.
__always_inline int __raw_spin_trylock(raw_spinlock_t *lock)
{
	unsigned int old = READ_ONCE(lock->slock);
	if (((old >> TICKET_SHIFT) ^ old) & TICKET_MASK)
		return 0;
	unsigned int next = (old + (1u << TICKET_SHIFT)) & 0xffff;
	return __atomic_compare_exchange_n(&lock->slock, &old, next, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_SEQ_CST)
		       ? 1
		       : 0;
}

// Only the owner writes the owner byte, so a plain increment releases the lock.
__always_inline void __raw_spin_unlock(raw_spinlock_t *lock)
{
	__asm__ __volatile__("incb %0" : "+m"(lock->slock) : : "memory", "cc");
}

inline int __raw_read_can_lock(const rwlock_t *rw) { return (int)READ_ONCE(rw->lock) > 0; }
inline int __raw_write_can_lock(const rwlock_t *rw) { return READ_ONCE(rw->lock) == RW_LOCK_BIAS; }

__always_inline void __raw_read_lock(rwlock_t *rw)
{
	__asm__ __volatile__(LOCK_PREFIX "subl $1, (%0)\n\t"
			     "jns 1f\n\t"
			     "call __read_lock_failed\n"
			     "1:"
			     :
			     : "a"(rw)
			     : "memory", "cc");
}

__always_inline void __raw_write_lock(rwlock_t *rw)
{
	__asm__ __volatile__(LOCK_PREFIX "subl %1, (%0)\n\t"
			     "jz 1f\n\t"
			     "call __write_lock_failed\n"
			     "1:"
			     :
			     : "a"(rw), "i"(RW_LOCK_BIAS)
			     : "memory", "cc");
}

__always_inline int __raw_read_trylock(rwlock_t *rw)
{
	if ((int)__atomic_sub_fetch(&rw->lock, 1, __ATOMIC_SEQ_CST) >= 0)
		return 1;
	__atomic_add_fetch(&rw->lock, 1, __ATOMIC_SEQ_CST);
	return 0;
}

__always_inline int __raw_write_trylock(rwlock_t *rw)
{
	if (__atomic_sub_fetch(&rw->lock, RW_LOCK_BIAS, __ATOMIC_SEQ_CST) == 0)
		return 1;
	__atomic_add_fetch(&rw->lock, RW_LOCK_BIAS, __ATOMIC_SEQ_CST);
	return 0;
}

__always_inline void __raw_read_unlock(rwlock_t *rw)
{
	__asm__ __volatile__(LOCK_PREFIX "incl %0" : "+m"(rw->lock) : : "memory", "cc");
}

__always_inline void __raw_write_unlock(rwlock_t *rw)
{
	__asm__ __volatile__(LOCK_PREFIX "addl %1, %0" : "+m"(rw->lock) : "i"(RW_LOCK_BIAS) : "memory", "cc");
}
