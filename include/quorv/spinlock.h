// Busy-waiting locks: the ticket spinlock and the reader-writer lock with their interrupt and
// bottom-half forms. Locks are out of line in the lock-text region; unlocks are inline.
#pragma once

#include <asm/irqflags.h>
#include <asm/spinlock.h>
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

// The lock functions are kept together so that in_lock_functions can recognise them.
#ifdef QUORV_IMAGE
#define __lockfunc __section(".spinlock.text")
#else
// Unlike the dotted name above, this is a valid C identifier, a form for which GNU linkers supply
// __start_ and __stop_ symbols.
#define __lockfunc __section("spinlock_text")
#endif

extern "C" {
extern char __lock_text_start[], __lock_text_end[];

void _spin_lock(spinlock_t *lock);
void _spin_lock_irq(spinlock_t *lock);
unsigned long _spin_lock_irqsave(spinlock_t *lock);
void _spin_lock_bh(spinlock_t *lock);
// Non-zero means the lock was taken, as spin_trylock_irqsave relies on; zero leaves the caller
// without it.
int _spin_trylock(spinlock_t *lock);
int _spin_trylock_bh(spinlock_t *lock);
void _spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
void _spin_unlock_bh(spinlock_t *lock);

void _read_lock(rwlock_t *lock);
void _read_lock_irq(rwlock_t *lock);
unsigned long _read_lock_irqsave(rwlock_t *lock);
void _read_lock_bh(rwlock_t *lock);
void _write_lock(rwlock_t *lock);
void _write_lock_irq(rwlock_t *lock);
unsigned long _write_lock_irqsave(rwlock_t *lock);
void _write_lock_bh(rwlock_t *lock);
int _read_trylock(rwlock_t *lock);
int _write_trylock(rwlock_t *lock);
void _read_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
void _write_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
void _read_unlock_bh(rwlock_t *lock);
void _write_unlock_bh(rwlock_t *lock);

int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock);
int in_lock_functions(unsigned long addr);
void bust_spinlocks(int yes);
}

// Zero makes the owner and next tickets equal, which is the free state. Use it only on a lock
// nobody holds or waits for, since it wipes their tickets.
inline void spin_lock_init(spinlock_t *lock) { lock->raw_lock.slock = 0; }
inline int spin_is_locked(const spinlock_t *lock) { return __raw_spin_is_locked(&lock->raw_lock); }
// Only a snapshot: another CPU may take the lock before the caller acts on the answer.
inline int spin_can_lock(const spinlock_t *lock) { return !spin_is_locked(lock); }
inline int spin_is_contended(const spinlock_t *lock) { return __raw_spin_is_contended(&lock->raw_lock); }
// Waits until the lock is seen free but does not take it, so it may be held again on return. The
// pause instruction eases the spinning.
inline void spin_unlock_wait(const spinlock_t *lock)
{
	while (spin_is_locked(lock))
		__asm__ __volatile__("rep; nop" : : : "memory");
}

#define spin_lock(lock) _spin_lock(lock)
#define spin_lock_irq(lock) _spin_lock_irq(lock)
#define spin_lock_irqsave(lock, flags) do { (flags) = _spin_lock_irqsave(lock); } while (0)
#define spin_lock_bh(lock) _spin_lock_bh(lock)
#define spin_trylock(lock) _spin_trylock(lock)
#define spin_trylock_bh(lock) _spin_trylock_bh(lock)
// The subclass is dropped unevaluated, so an argument with side effects would not run.
#define spin_lock_nested(lock, subclass) _spin_lock(lock)
#define spin_unlock_irqrestore(lock, flags) _spin_unlock_irqrestore(lock, flags)
#define spin_unlock_bh(lock) _spin_unlock_bh(lock)

inline void spin_unlock(spinlock_t *lock) { __raw_spin_unlock(&lock->raw_lock); }
// Turns interrupts on whatever their state was before the lock; a caller that may already have had
// them off needs the irqsave and irqrestore pair.
inline void spin_unlock_irq(spinlock_t *lock)
{
	// Release comes first: with interrupts enabled earlier, a handler on this CPU could spin
	// forever on the lock this CPU still holds.
	__raw_spin_unlock(&lock->raw_lock);
	local_irq_enable();
}

// Interrupts go off before the attempt, so no handler can run between taking the lock and
// disabling them. On failure the flags are already restored and the caller must not restore them
// again; on success they belong to the later spin_unlock_irqrestore.
#define spin_trylock_irqsave(lock, flags) ({                         \
	local_irq_save(flags);                                       \
	_spin_trylock(lock) ? 1 : ({ local_irq_restore(flags); 0; }); \
})

// Proves only that somebody holds the lock, not that the current CPU does.
#define assert_spin_locked(lock) BUG_ON(!spin_is_locked(lock))

// Starts with the full budget: two readers bring 0x01000000 down to 0x00fffffe, and a writer needs
// all of it, leaving 0.
inline void rwlock_init(rwlock_t *lock) { lock->lock = RW_LOCK_BIAS; }
inline int read_can_lock(const rwlock_t *lock) { return __raw_read_can_lock(lock); }
inline int write_can_lock(const rwlock_t *lock) { return __raw_write_can_lock(lock); }

#define read_lock(lock) _read_lock(lock)
#define read_lock_irq(lock) _read_lock_irq(lock)
#define read_lock_irqsave(lock, flags) do { (flags) = _read_lock_irqsave(lock); } while (0)
#define read_lock_bh(lock) _read_lock_bh(lock)
#define write_lock(lock) _write_lock(lock)
#define write_lock_irq(lock) _write_lock_irq(lock)
#define write_lock_irqsave(lock, flags) do { (flags) = _write_lock_irqsave(lock); } while (0)
#define write_lock_bh(lock) _write_lock_bh(lock)
#define read_trylock(lock) _read_trylock(lock)
#define write_trylock(lock) _write_trylock(lock)
#define read_unlock_irqrestore(lock, flags) _read_unlock_irqrestore(lock, flags)
#define write_unlock_irqrestore(lock, flags) _write_unlock_irqrestore(lock, flags)
#define read_unlock_bh(lock) _read_unlock_bh(lock)
#define write_unlock_bh(lock) _write_unlock_bh(lock)

inline void read_unlock(rwlock_t *lock) { __raw_read_unlock(lock); }
inline void write_unlock(rwlock_t *lock) { __raw_write_unlock(lock); }
inline void read_unlock_irq(rwlock_t *lock)
{
	// Released before interrupts come back on, for the same reason as in spin_unlock_irq.
	__raw_read_unlock(lock);
	local_irq_enable();
}
inline void write_unlock_irq(rwlock_t *lock)
{
	__raw_write_unlock(lock);
	local_irq_enable();
}

// Decrements the count; returns 1 with the lock held only when the count reached 0.
#define atomic_dec_and_lock(atomic, lock) _atomic_dec_and_lock(atomic, lock)

// Holds a spinlock for one scope.
class spin_guard {
public:
	// Leaves the interrupt state alone. For a lock that interrupt handlers also take, use
	// spin_irqsave_guard unless interrupts are already off.
	explicit spin_guard(spinlock_t *lock) : lock_(lock) { spin_lock(lock_); }
	~spin_guard() { spin_unlock(lock_); }
	// A copy would release the same lock a second time.
	spin_guard(const spin_guard &) = delete;
	spin_guard &operator=(const spin_guard &) = delete;

private:
	spinlock_t *lock_;
};

// Holds a spinlock with interrupts off for one scope, restoring them afterwards.
class spin_irqsave_guard {
public:
	// The lock is taken while flags_ is being initialised, so the saved state exists as soon as
	// the lock is held. Guards on different locks nest: the inner one saves "off" and restores
	// "off", and only the outer one brings back the original state.
	explicit spin_irqsave_guard(spinlock_t *lock) : lock_(lock), flags_(_spin_lock_irqsave(lock)) {}
	~spin_irqsave_guard() { _spin_unlock_irqrestore(lock_, flags_); }
	spin_irqsave_guard(const spin_irqsave_guard &) = delete;
	spin_irqsave_guard &operator=(const spin_irqsave_guard &) = delete;

private:
	spinlock_t *lock_;
	unsigned long flags_;
};
