// Sequence locks: writers serialise on a spinlock and make the counter odd while they
// update; readers never block and retry when the counter was odd or moved.
#pragma once

#include <quorv/compiler.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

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
	__atomic_add_fetch(&sl->sequence, 1, __ATOMIC_SEQ_CST);
}

inline void write_sequnlock(seqlock_t *sl)
{
	__atomic_add_fetch(&sl->sequence, 1, __ATOMIC_SEQ_CST);
	spin_unlock(&sl->lock);
}

inline unsigned long write_seqlock_irqsave_flags(seqlock_t *sl)
{
	unsigned long flags = _spin_lock_irqsave(&sl->lock);
	__atomic_add_fetch(&sl->sequence, 1, __ATOMIC_SEQ_CST);
	return flags;
}
#define write_seqlock_irqsave(sl, flags) do { (flags) = write_seqlock_irqsave_flags(sl); } while (0)

inline void write_sequnlock_irqrestore(seqlock_t *sl, unsigned long flags)
{
	__atomic_add_fetch(&sl->sequence, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irqrestore(&sl->lock, flags);
}

// Waits out a writer in progress and returns the even counter to hand to read_seqretry.
inline unsigned read_seqbegin(const seqlock_t *sl)
{
	for (;;) {
		unsigned ret = __atomic_load_n(&sl->sequence, __ATOMIC_ACQUIRE);
		if (likely(!(ret & 1)))
			return ret;
		__asm__ __volatile__("pause" ::: "memory");
	}
}

inline bool read_seqretry(const seqlock_t *sl, unsigned start)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return unlikely(__atomic_load_n(&sl->sequence, __ATOMIC_RELAXED) != start);
}
