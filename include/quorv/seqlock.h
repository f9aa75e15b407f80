// Sequence locks: writers serialise on a spinlock and make the count odd while they update;
// readers never block and retry while a write was in progress or happened meanwhile.
#pragma once

#include <asm/irqflags.h>
#include <quorv/compiler.h>
#include <quorv/spinlock.h>

extern "C" {
struct seqlock_t {
	unsigned sequence;
	spinlock_t lock;
};
}

#define __SEQLOCK_UNLOCKED(x) { 0, __SPIN_LOCK_UNLOCKED(x) }
#define DEFINE_SEQLOCK(x) seqlock_t x = __SEQLOCK_UNLOCKED(x)

inline void seqlock_init(seqlock_t *sl)
{
	sl->sequence = 0;
	spin_lock_init(&sl->lock);
}

inline void write_seqlock(seqlock_t *sl)
{
	spin_lock(&sl->lock);
	++sl->sequence;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

inline void write_sequnlock(seqlock_t *sl)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	sl->sequence++;
	spin_unlock(&sl->lock);
}

inline unsigned read_seqbegin(const seqlock_t *sl)
{
	for (;;) {
		unsigned ret = __atomic_load_n(&sl->sequence, __ATOMIC_ACQUIRE);
		if (likely(!(ret & 1)))
			return ret;
		__asm__ __volatile__("rep; nop" : : : "memory");
	}
}

inline bool read_seqretry(const seqlock_t *sl, unsigned start)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return unlikely(__atomic_load_n(&sl->sequence, __ATOMIC_RELAXED) != start);
}
